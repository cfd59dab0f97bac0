/*
 * Builds and runs the OpenVPN command for one server and decides from its log whether the tunnel
 * came up. The constructor checks that openvpn is installed and reads the three certificate paths;
 * the setters store remote, protocol, port and an optional configuration. getConnectionString
 * parses the configuration, or a fallback file, into option entries and rewrites the remote and
 * certificate lines. commandLine then lays the fixed options over them and drops skipped keys.
 * connect runs device setup, teardown, certificates, log file, launch, log watch and report in
 * that order under an InterruptGuard.
 */
#include "services/openvpn.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "configs/api.hpp"
#include "configs/base.hpp"
#include "configs/services.hpp"
#include "libs/api.hpp"
#include "libs/clock.hpp"
#include "libs/device.hpp"
#include "libs/errors.hpp"
#include "libs/file_descriptor.hpp"
#include "libs/helpers.hpp"
#include "libs/secure_file.hpp"
#include "libs/text.hpp"

namespace norvane {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Upper bound on log scans. watchLog sleeps one second per scan, so it waits about a minute at
// most.
constexpr int WATCH_SCANS = 60;
constexpr const char* ARCHIVE_PATH = "/tmp/archive.zip";
// Options dropped from the command whatever their value. Entry names are compared exactly as
// written, which is why both spellings of ncp-disable are listed.
const std::vector<std::string> SKIPPED_KEYS = {"--dhcp-renew", "--dhcp-release", "ncp-disable",
                                               "--ncp-disable"};

// Written only by the SIGINT handler and read by checkInterrupt. volatile sig_atomic_t is what
// makes that access valid from a signal handler.
volatile std::sig_atomic_t interruptRequested = 0;

/// Raised at the next check after Ctrl+C; `connect` ends there.
struct Interrupted {};

// Called between connect's steps and after each watch sleep. The throw unwinds to connect's catch,
// which prints a stop message.
void checkInterrupt() {
  if (interruptRequested != 0) throw Interrupted{};
}

/// Turns SIGINT into a request that `checkInterrupt` honours, for the guard's lifetime; a sleep
/// (of the teardown, of the log watch) ends at once.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared first so that an interrupt left over from an earlier guard does not end this
    // connection at once.
    interruptRequested = 0;
    struct sigaction action {};
    // A captureless lambda converts to the plain function pointer that sa_handler needs; it only
    // sets the flag.
    action.sa_handler = [](int) { interruptRequested = 1; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
  }
  // Restores the handler saved in previous_, so Ctrl+C behaves as before once connect returns.
  ~InterruptGuard() { ::sigaction(SIGINT, &previous_, nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
  ScopedWakeCheck wakeCheck_{checkInterrupt};
};

// Looks the name up in the first service's settings and fills the path pattern with the app base
// directory. An unknown name raises Error.
std::string certificatePath(const std::string& name) {
  for (const auto& [setting, path] : ServicesConfiguration::SERVICES.front().second.settings) {
    if (setting == name) return fmt::format(fmt::runtime(path), BaseConfiguration::APP_BASE_DIR);
  }
  throw Error(fmt::format("No certificate path for \"{}\".", name));
}

// Strips leading and trailing whitespace, and an all-blank text gives an empty string; e.g. "  ca
// x \n" gives "ca x".
std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// An array yields one line per element in text form. Anything else is turned into text and split
// at newlines.
std::vector<std::string> linesOf(const Json& configuration) {
  std::vector<std::string> lines;
  if (configuration.is_array()) {
    for (const Json& line : configuration) lines.push_back(Api::textForm(line));
    return lines;
  }
  std::istringstream text(Api::textForm(configuration));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Splits at every single space, so two spaces in a row give an empty word; e.g. "a  b" gives "a",
// "", "b".
std::vector<std::string> splitAtBlanks(const std::string& line) {
  std::vector<std::string> words;
  std::size_t from = 0;
  for (std::size_t blank; (blank = line.find(' ', from)) != std::string::npos; from = blank + 1) {
    words.push_back(line.substr(from, blank - from));
  }
  words.push_back(line.substr(from));
  return words;
}

// Word lists are joined by single spaces and numbers are printed in decimal. A flag gives empty
// text.
std::string valueText(const OptionEntry::Value& value) {
  if (const auto* words = std::get_if<std::vector<std::string>>(&value)) {
    return fmt::format("{}", fmt::join(*words, " "));
  }
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
  return "";
}

// A flag has no value, and neither has an empty word list. Any text or number counts as a value,
// even an empty text.
bool hasValue(const OptionEntry::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return false;
  const auto* words = std::get_if<std::vector<std::string>>(&value);
  return words == nullptr || !words->empty();
}

void appendArguments(std::vector<std::string>& arguments, const OptionEntry& entry) {
  // Key and value are split again on whitespace, so each word becomes its own argument; e.g.
  // "--remote" with text "host 443" gives "--remote", "host", "443".
  std::string text = hasValue(entry.value) ? entry.key + " " + valueText(entry.value) : entry.key;
  std::istringstream pieces(text);
  for (std::string piece; pieces >> piece;) arguments.push_back(piece);
}

/// Whether an executable `name` is on PATH.
bool onSearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to the usual system directories.
  std::istringstream directories(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty PATH element stands for the current directory.
    std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    // The candidate must be executable and a regular file, which excludes directories that carry
    // the execute bit.
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return true;
  }
  return false;
}

}  // namespace

// The first entry marks success: it has flag true and no message. The others map a log text to the
// message to print, and "exiting" is the generic ending that specificPhrase looks past.
const std::vector<Phrase>& Openvpn::phrases() {
  static const std::vector<Phrase> table = {
      {"Initialization Sequence Completed", std::nullopt, true},
      {"Inactivity timeout", "VPN - Inactivity timeout", false},
      {"Cannot resolve host address", "VPN - Cannot resolve host address", false},
      {"certificate verify failed", "VPN - Certificate verify failed!", false},
      {"OpenSSL: error", "VPN - OpenSSL error!", false},
      {"SIGUSR1", "VPN - SIGUSR1 error!", false},
      {"AUTH_FAILED",
       "Authentication failed for OpenVPN. Verify username and password in configuration file!",
       false},
      {"exiting", "VPN - Unknown error. Exiting!", false},
  };
  return table;
}

Openvpn::Openvpn() {
  // Checked first, so a missing program ends the run with status 1 and a hint before any
  // certificate is looked up.
  if (!onSearchPath("openvpn")) {
    std::cout << "Please install \"OpenVPN\" first!\n";
    throw Exit{1};
  }
  ca_ = certificatePath("ca");
  cert_ = certificatePath("cert");
  key_ = certificatePath("key");
}

Openvpn& Openvpn::setRemote(const std::string& remote) {
  // An empty remote raises Error; any other is stored lowercased, e.g. "DE12" becomes "de12".
  if (remote.empty()) throw Error("OpenVPN error: Variable \"remote\" cannot be empty!");
  remote_ = toLower(remote);
  return *this;
}

Openvpn& Openvpn::setProto(const std::string& proto) {
  std::string lower = toLower(proto);
  // Anything but udp or tcp (in any case) is ignored, and the previous protocol stays, udp by
  // default.
  if (lower == "udp" || lower == "tcp") proto_ = lower;
  return *this;
}

Openvpn& Openvpn::setPort(const Json& port) {
  // Null, numeric zero and an empty string count as empty; e.g. 0 or "" raise Error, while "443"
  // or 1194 are kept as given.
  bool empty = port.is_null() || (port.is_number() && port.get<double>() == 0) ||
               (port.is_string() && port.get_ref<const std::string&>().empty());
  if (empty) throw Error("OpenVPN error: Variable \"port\" cannot be empty!");
  port_ = port;
  return *this;
}

Openvpn& Openvpn::setConfiguration(Json configuration) {
  configuration_ = std::move(configuration);
  return *this;
}

std::string Openvpn::hostName() const {
  const std::string& domain = ApiConfiguration::DIALUP_DOMAIN();
  // With a dial-up domain set, the host is the remote plus that domain, e.g. "de12" and "d" give
  // "de12.d". Without a remote, the host part is empty.
  return domain.empty() ? remote_.value_or("") : remote_.value_or("") + "." + domain;
}

Openvpn::Paths Openvpn::currentPaths() const { return {hostName(), ca_, cert_, key_}; }

std::vector<OptionEntry> Openvpn::parseConfiguration(const Json& configuration) const {
  return parseConfiguration(configuration, currentPaths());
}

std::vector<OptionEntry> Openvpn::parseConfiguration(const Json& configuration,
                                                     const Paths& paths) {
  std::vector<OptionEntry> entries;
  for (const std::string& raw : linesOf(configuration)) {
    std::string line = trim(raw);
    // Blank and whitespace-only lines are dropped before splitting.
    if (line.empty()) continue;
    std::vector<std::string> words = splitAtBlanks(line);
    if (words.size() >= 2 && words[0] == "remote") {
      // The server named in a remote line is replaced by the driver's host name.
      words[1] = paths.host;
      // A remote line without a port gets the one the service's servers listen on.
      if (words.size() == 2) words.emplace_back("443");
      words[2] = "443";
    } else if (words.size() >= 2 && (words[0] == "ca" || words[0] == "cert" || words[0] == "key")) {
      // ca, cert and key lines are pointed at the local certificate files, whatever path the
      // configuration names.
      words[1] = words[0] == "ca" ? paths.ca : words[0] == "cert" ? paths.cert : paths.key;
    }
    // The first word becomes the name and the rest its words. A one-word line gets an empty word
    // list, which hasValue treats as a flag.
    entries.push_back({words[0], std::vector<std::string>(words.begin() + 1, words.end())});
  }
  return entries;
}

std::optional<std::size_t> Openvpn::searchByName(const std::string& key, const std::string& value,
                                                 const std::vector<OptionEntry>& entries) {
  // Only the "key" mode searches; any other mode finds nothing.
  if (key != "key") return std::nullopt;  // entries are searched by their name only
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The first match wins, so when an option is duplicated only its first copy is replaced.
    if (entries[i].key == value) return i;
  }
  return std::nullopt;
}

std::vector<OptionEntry> Openvpn::fixedOptions(const Paths& paths, const Json& port,
                                               const std::string& authFile,
                                               const std::string& logFile) {
  std::string base(BaseConfiguration::APP_BASE_DIR);
  std::string script = base + "/update-systemd-resolved";
  // Names carry no dashes here because commandLine adds "--" to each. Host and port share one
  // remote text that appendArguments later splits.
  return {{"cd", base + "/openvpn"},
          {"remote", paths.host + " " + Api::textForm(port)},
          {"auth-user-pass", authFile},
          {"log", logFile},
          {"daemon", std::monostate{}},
          {"script-security", 2LL},
          {"dhcp-option", std::string("DOMAIN-ROUTE .")},
          {"up", script},
          {"up-restart", std::monostate{}},
          {"down", script},
          {"down-pre", std::monostate{}},
          {"ca", paths.ca},
          {"cert", paths.cert},
          {"key", paths.key}};
}

std::vector<std::string> Openvpn::getConnectionString(const std::string& authFile,
                                                      const std::string& logFile) const {
  // A non-empty remote must be set before any command is built.
  if (!remote_ || remote_->empty()) throw Error("OpenVPN error: The server is not set!");
  std::optional<Json> configuration = configuration_;
  std::string fallback = std::string(BaseConfiguration::APP_BASE_DIR) + "/openvpn/openvpn.ovpn";
  Helpers helpers;
  // Without a configuration on the driver, the fallback file is read if it exists. With neither,
  // only the fixed options are used.
  if (!configuration && helpers.fileExist(fallback)) configuration = helpers.readFile(fallback);
  std::vector<OptionEntry> entries =
      configuration ? parseConfiguration(*configuration) : std::vector<OptionEntry>{};

  return commandLine(std::move(entries), fixedOptions(currentPaths(), port_, authFile, logFile));
}

std::vector<std::string> Openvpn::commandLine(std::vector<OptionEntry> entries,
                                              std::vector<OptionEntry> fixed) {
  for (OptionEntry& option : fixed) {
    // Prefixed before the search, so only entries already written with "--" are replaced. Every
    // other fixed option is appended after the server's options.
    option.key = "--" + option.key;
    if (auto at = searchByName("key", option.key, entries)) {
      entries[*at].value = std::move(option.value);
    } else {
      entries.push_back(std::move(option));
    }
  }

  std::vector<std::string> arguments = {"sudo", "openvpn"};
  for (const OptionEntry& entry : entries) {
    if (std::find(SKIPPED_KEYS.begin(), SKIPPED_KEYS.end(), entry.key) != SKIPPED_KEYS.end()) {
      continue;
    }
    appendArguments(arguments, entry);
  }
  // Appended last, so the IPv6 routes and addresses the server pushes are ignored.
  for (const char* filtered : {"route-ipv6", "ifconfig-ipv6"}) {
    arguments.insert(arguments.end(), {"--pull-filter", "ignore", filtered});
  }
  return arguments;
}

void Openvpn::connect() {
  // Lives for the whole of connect, so Ctrl+C during any step is honoured at the next check, and
  // the old handler is back afterwards.
  InterruptGuard guard;
  try {
    Device device;
    // Registers the device only when it is not known yet.
    if (!device.deviceExist()) device.setDevice();
    checkInterrupt();
    // Existing connections are torn down before the certificates are checked and the new tunnel
    // starts.
    Helpers().killConnections();
    checkInterrupt();
    refreshCertificates(device);
    checkInterrupt();
    std::string logFile = createLogFile();
    std::vector<std::string> command =
        getConnectionString(BaseConfiguration::APP_OPENVPN_DIR() + "/auth", logFile);
    // The daemon option sends OpenVPN to the background, so the tunnel's state is judged from the
    // log as well as from this result.
    CommandResult started = Helpers().executeProgram(command);
    checkInterrupt();
    std::optional<Phrase> found = watchLog(logFile);
    report(started, found, command, logFile);
  } catch (const Interrupted&) {
    std::cout << "\nThe OpenVPN connection was stopped!\n";
  }
}

void Openvpn::refreshCertificates(Device& device) const {
  Helpers helpers;
  std::string target = std::string(BaseConfiguration::APP_BASE_DIR) + "/openvpn";
  auto download = [&] { device.downloadAndExtractZip(ARCHIVE_PATH, target); };
  // Each missing file, and an expired ca or cert, triggers the archive download; only a missing ca
  // or key prints a notice.
  if (!helpers.fileExist(ca_)) {
    std::cout << "The \"CA\" certificate is missing!\n";
    download();
  }
  if (!helpers.fileExist(cert_)) download();
  if (!helpers.fileExist(key_)) {
    std::cout << "The \"KEY\" certificate is missing!\n";
    download();
  }
  if (helpers.isCertificateExpired(ca_) || helpers.isCertificateExpired(cert_)) download();
}

std::string Openvpn::createLogFile() const {
  const std::string& logs = BaseConfiguration::APP_LOGS_DIR();
  // Named by the current time, so each attempt gets its own log.
  std::string logFile = fmt::format("{}/log-{}.log", logs, currentTime());
  std::error_code ignored;
  // A failure here is ignored, and the path is returned even if the file then cannot be opened.
  fs::create_directories(logs, ignored);
  // The log decides, for a root process, whether the tunnel is up: only its owner may write it.
  struct stat home {};
  bool known = ::stat(BaseConfiguration::APP_HOME_DIR().c_str(), &home) == 0;
  // The logs directory is given to the owner of the home directory. If that fails, the file is not
  // chown'd either.
  if (known && ::chown(logs.c_str(), home.st_uid, home.st_gid) != 0) known = false;
  // O_NOFOLLOW refuses a symbolic link at the log path, and mode 0600 keeps the file to its owner.
  FileDescriptor file(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.isOpen()) {
    // fchmod applies 0600 again in case the file already existed with other rights.
    static_cast<void>(::fchmod(file.get(), 0600));
    if (known) static_cast<void>(::fchown(file.get(), home.st_uid, home.st_gid));
  }
  return logFile;
}

std::optional<Phrase> Openvpn::specificPhrase(const std::string& logFile,
                                              std::optional<Phrase> found) {
  // OpenVPN ends every fatal error with a line saying it is exiting, which by itself would hide
  // the cause (AUTH_FAILED, a certificate error) logged just before it.
  if (!found || found->string != "exiting") return found;
  // Every failure phrase except the generic one is a candidate cause.
  std::vector<Phrase> causes;
  for (const Phrase& phrase : phrases()) {
    if (!phrase.flag && phrase.string != "exiting") causes.push_back(phrase);
  }
  auto cause = Helpers().findInFile(logFile, causes);
  // Falls back to the generic exiting phrase when no cause is found in the log.
  return cause ? cause : found;
}

std::optional<Phrase> Openvpn::watchLog(const std::string& logFile) const {
  // Progress is printed only to a terminal, so redirected error output stays free of carriage
  // returns.
  bool showProgress = ::isatty(STDERR_FILENO) != 0;
  std::optional<Phrase> found;
  for (int scan = 1; scan <= WATCH_SCANS; ++scan) {
    // The whole log is scanned again every second.
    found = specificPhrase(logFile, Helpers().findInFile(logFile, phrases()));
    if (showProgress)
      std::cerr << fmt::format("\rWaiting for OpenVPN ... {} s", scan) << std::flush;
    sleepFor(std::chrono::seconds(1));
    checkInterrupt();
    // The break comes after the sleep and the interrupt check, so even a phrase found on the first
    // scan costs one second. If nothing appears in 60 scans, the result stays empty.
    if (found) break;
  }
  // Returns to the start of the line and clears the progress text.
  if (showProgress) std::cerr << "\r\033[K" << std::flush;
  return found;
}

void Openvpn::report(const CommandResult& started, const std::optional<Phrase>& found,
                     const std::vector<std::string>& command, const std::string& logFile) const {
  // Success needs both a zero exit from the launch and the success phrase in the log. In that case
  // IPv6 is disabled if present and strict reverse-path filtering is set.
  if (started.returncode == 0 && found && found->flag) {
    Helpers helpers;
    if (helpers.hasIpv6()) helpers.disableIpv6();
    helpers.setStrictReversePathFilter();
    std::cout << "VPN connection established.\n";
    return;
  }
  // On failure, the matched message, the exit code and the error output are shown as far as they
  // exist, then the full command and the log path.
  if (found && found->errorMessage) std::cout << *found->errorMessage << '\n';
  std::cout << "An error occured! The VPN connection failed!\n";
  if (started.returncode != 0) std::cout << "OpenVPN exit code: " << started.returncode << '\n';
  if (std::string errors = trim(started.errors); !errors.empty()) {
    std::cout << "OpenVPN error output:\n" << errors << '\n';
  }
  std::cout << fmt::format("OpenVPN command: {}\n", fmt::join(command, " "))
            << "See the OpenVPN log for details: " << logFile << '\n';
}

}  // namespace norvane
