// Writes the bash completion and the man page of norvanevpn from the help table, so that the
// help, the completion and the manual list the same options.
//
//   generate-docs <output directory>
//
// writes <output directory>/norvanevpn.bash-completion and <output directory>/norvanevpn.1.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "configs/base.hpp"
#include "configs/cli.hpp"
#include "configs/servers.hpp"
#include "configs/services.hpp"

namespace {

using norvane::BaseConfiguration;
using norvane::CliConfiguration;
using norvane::CommandRow;

// Used as the completion function's name after the underscore, in both output file names and in
// the man page headings.
constexpr const char* PROGRAM = "norvanevpn";

// The values an option takes from a fixed set; every other option with args takes free text.
std::map<std::string, std::vector<std::string>> optionValues() {
  // Services are offered by their key in the services table. Server types are offered by name, not
  // by the index they are keyed under.
  std::vector<std::string> services;
  for (const auto& [name, settings] : norvane::ServicesConfiguration::SERVICES) {
    services.push_back(name);
  }
  std::vector<std::string> serverTypes;
  for (const auto& [index, name] : norvane::ServersConfiguration::SERVER_TYPES) {
    serverTypes.push_back(name);
  }
  // std::map keeps its keys sorted, so the generated case branches come out in the order
  // connection, server-type, service-type.
  return {{"service-type", services},
          {"server-type", serverTypes},
          {"connection", {"udp", "tcp"}}};
}

// Puts the separator only between words: {"udp","tcp"} gives "udp tcp", and an empty list gives an
// empty string.
std::string join(const std::vector<std::string>& words, const std::string& separator = " ") {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

std::string bashCompletion() {
  std::vector<std::string> options;
  std::vector<std::string> freeText;
  // Section rows only title groups in the man page and are not options, so completion skips them.
  for (const CommandRow& row : CliConfiguration::COMMANDS()) {
    if (row.isSection()) continue;
    options.push_back("--" + row.command);
    // An option that takes args but has no fixed value set is collected here, so that completion
    // offers nothing after it. Options with a fixed set get their own case branch instead.
    if (row.args && !optionValues().contains(row.command)) freeText.push_back("--" + row.command);
  }
  // --help is appended after the table's options, so completion always offers it.
  options.push_back("--help");

  std::string valueCases;
  // Each branch answers when the previous word is that option. For example, prev=--connection and
  // cur=t match only tcp from "udp tcp".
  for (const auto& [option, values] : optionValues()) {
    valueCases += fmt::format(
        "      --{})\n        mapfile -t COMPREPLY < <(compgen -W \"{}\" -- \"$cur\")\n"
        "        return ;;\n",
        option, join(values));
  }
  // After an option that takes free text nothing is offered, unless an option is being typed.
  if (!freeText.empty()) {
    // All free-text options share one bash pattern joined with |, whose branch returns with
    // COMPREPLY left empty.
    valueCases += fmt::format("      {})\n        return ;;\n", join(freeText, "|"));
  }
  // Doubled braces are fmt escapes that come out as bash's ${...}. The case on prev runs only
  // while the current word does not start with a dash, so typing an option always falls through to
  // the full option list.
  return fmt::format(
      "# bash completion for {0}; generated from the help table by generate-docs.\n"
      "_{0}() {{\n"
      "  local cur=${{COMP_WORDS[COMP_CWORD]}}\n"
      "  local prev=\n"
      "  ((COMP_CWORD > 0)) && prev=${{COMP_WORDS[COMP_CWORD - 1]}}\n"
      "  COMPREPLY=()\n"
      "  if [[ $cur != -* ]]; then\n"
      "    case $prev in\n"
      "{1}"
      "    esac\n"
      "  fi\n"
      "  mapfile -t COMPREPLY < <(compgen -W \"{2}\" -- \"$cur\")\n"
      "}}\n"
      "complete -F _{0} {0}\n",
      PROGRAM, valueCases, join(options));
}

// Text for roff: backslashes and hyphens escaped, no line starting with a control character.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A lone backslash would start a roff escape, so it becomes \e, which prints a backslash. A
    // hyphen becomes \- so that it prints as a minus sign.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A leading dot or apostrophe would make roff read the line as a request. The zero-width \&
  // prefix keeps it as text, so ".ini" becomes "\&.ini".
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string manPage() {
  std::string options;
  for (const CommandRow& row : CliConfiguration::COMMANDS()) {
    // Each section row becomes an .SS subsection heading over the options that follow it.
    if (row.isSection()) {
      options += fmt::format(".SS {}\n", roff(row.section));
      continue;
    }
    // .BI alternates bold and italic, so the option name prints bold and its argument italic. .TP
    // makes the comment line written below it the indented body.
    if (row.args) {
      options += fmt::format(".TP\n.BI \"\\-\\-{} \" \"{}\"\n", roff(row.command), roff(*row.args));
    } else {
      options += fmt::format(".TP\n.B \\-\\-{}\n", roff(row.command));
    }
    options += roff(row.comment) + "\n";
  }
  // Help gets its own subsection at the end, matching its last place in the completion list.
  options += ".SS HELP\n.TP\n.B \\-\\-help\nShow the available arguments.\n";

  // Placeholders: {0} is the program name, {1} the version, {2} the option entries built above and
  // {3} the escaped installation directory, which is used twice. Roff escapes inside the raw
  // string pass through unchanged.
  return fmt::format(
      R"(.\" Generated from the help table by generate-docs; edit src/configs/cli.cpp instead.
.TH {0} 1 "" "{0} {1}" "User Commands"
.SH NAME
{0} \- command\-line VPN client for Linux
.SH SYNOPSIS
.B sudo {0}
.RI [ option " [" value ]]...
.SH DESCRIPTION
.B {0}
signs in to the provider's REST API, registers the machine as a device of the account, lists
the provider's servers (traffic, streaming, torrent) with their load, picks a server by
country, city and name or at random, and brings a tunnel up with the host's own OpenVPN or
WireGuard tools.
.PP
Each run performs one command. Commands that change the host or the installation
(\fB\-\-setup\fR, \fB\-\-uninstall\fR, \fB\-\-stop\fR, \fB\-\-connect\fR) need root;
\fB\-\-status\fR, \fB\-\-help\fR and the listings do not. Run
.B sudo {0} \-\-setup
once before anything else. Options and their values are case\-insensitive.
.SH OPTIONS
{2}.SH FILES
.TP
.I /home/<user>/.norvane/config.ini
Account and device settings of the invoking user; next to it the session token, the saved
reverse\-path filter value, the OpenVPN logs and credentials.
.TP
.I {3}
The installation: the program, the deployment settings
.IR settings.ini ,
the OpenVPN certificates and DNS script, the pinned CA of the WireGuard key services.
.TP
.I /etc/wireguard/norvane.conf
The WireGuard interface while a WireGuard tunnel is up.
.SH ENVIRONMENT
.TP
.BR NV_USERNAME ", " NV_PASSWORD
Answer the user name and password questions of \fB\-\-setup\fR.
.TP
.B SUDO_USER
The user whose per\-user directory is used; without it, the real user.
.TP
.BR NORVANE_API_URL ", " NORVANE_DIALUP_DOMAIN ", " NORVANE_APP_KEY
Override the API base URL, the domain appended to server names and the application key of
.IR {3}/settings.ini .
.TP
.B SSL_CERT_FILE
A CA bundle to trust instead of the system's certificate store.
.SH EXIT STATUS
0 on success and for the reports that end a run normally; 1 when a request to the API fails,
the configuration is missing or any other error ends the run.
)",
      PROGRAM, BaseConfiguration::VERSION, options, roff(std::string(BaseConfiguration::APP_BASE_DIR)));
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // The stream is checked after close, so a failure while flushing the buffered text is caught as
  // well as a failed open or write.
  if (!out) {
    std::fprintf(stderr, "generate-docs: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Exits with 2 on wrong usage and with 1 if either file cannot be written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate-docs <output directory>\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  // Missing parent directories are created too. An existing directory is not an error, while
  // failing to create one throws.
  std::filesystem::create_directories(dir);
  // && stops after a failed completion file, so the man page is then not written.
  bool ok = writeFile(dir / fmt::format("{}.bash-completion", PROGRAM), bashCompletion()) &&
            writeFile(dir / fmt::format("{}.1", PROGRAM), manPage());
  return ok ? 0 : 1;
}
