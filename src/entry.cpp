/*
 * Decides what one command line does and calls the matching Commands member. The host commands
 * (uninstall, setup, stop, status) are handled before the configuration is read. Everything else
 * reads it, then picks the environment, server type and catalogue filters, checks --server, sets
 * the protocol, and either connects or lists. Early ends go through Exit, which runMain turns into
 * a status, as it does for errors.
 */
#include "entry.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <ostream>

#include "configs/api.hpp"
#include "configs/servers.hpp"
#include "configs/services.hpp"
#include "libs/errors.hpp"
#include "libs/registry.hpp"
#include "libs/text.hpp"

namespace norvane {
namespace {

bool isServerType(const std::string& name) {
  for (const auto& [index, type] : ServersConfiguration::SERVER_TYPES) {
    if (type == name) return true;
  }
  return false;
}

}  // namespace

std::string sudoReminder(const std::vector<std::string>& argv) {
  std::string command = fmt::format("{}", fmt::join(argv, " "));
  return fmt::format(
      "\nYou're running the command \"{}\" without sudo.\nPlease run the following command to "
      "connect to VPN:\n\n\tsudo {}\n",
      command, command);
}

void Entry::run(const std::vector<std::string>& argv) {
  // Set first so that every later Api sees the default environment unless --qa-mode replaces it.
  Registry::set("ENV", std::string(ApiConfiguration::DEFAULT_ENVIRONMENT));
  Cli cli(argv);
  if (cli.hasArgument("uninstall")) return commands_.uninstall();
  if (cli.hasArgument("setup")) return commands_.setup();
  if (cli.hasArgument("stop")) return stop(argv);
  if (cli.hasArgument("status")) return commands_.status();

  commands_.readConfiguration();
  if (cli.countCommandLineArguments() == 0 || cli.hasArgument("help")) {
    return commands_.showHelp();
  }

  selectEnvironment(cli);
  configureCatalogue(cli, serverType(cli));
  checkServerArguments(cli);
  std::string service = serviceType(cli);
  commands_.setProtocol(service);
  if (cli.hasArgument("connect")) return commands_.connect(cli, argv, service);
  // Only --connect connects; otherwise the country or service table is shown when listsCountries
  // says so, and the server table when it does not.
  listsCountries(cli) ? commands_.showCountries() : commands_.showInstances();
}

void Entry::stop(const std::vector<std::string>& argv) {
  if (commands_.effectiveUserId() > 0) {
    out_ << sudoReminder(argv);
    return;
  }
  commands_.stop();
}

void Entry::selectEnvironment(const Cli& cli) {
  std::string environment = toLower(cli.valueOf("qa-mode"));
  // The value is lower-cased, so QA modes are case-insensitive; a value that is not a key of
  // API_URL, whose map is built with the single key live, is ignored silently.
  if (cli.hasValue("qa-mode") && ApiConfiguration::API_URL().contains(environment)) {
    Registry::set("ENV", environment);
  }
}

std::string Entry::serverType(const Cli& cli) {
  std::string requested = toLower(cli.valueOf("server-type"));
  // A valid --server-type wins over the flags; otherwise --torrent beats --streaming, and with
  // neither the default traffic is used. Example: --server-type Torrent --streaming gives torrent.
  if (cli.hasValue("server-type") && isServerType(requested)) return requested;
  std::string type(ServersConfiguration::DEFAULT_SERVER_TYPE);
  if (cli.hasArgument("streaming")) type = "streaming";
  if (cli.hasArgument("torrent")) type = "torrent";
  return type;
}

std::string Entry::serviceType(const Cli& cli) {
  std::string requested = toLower(cli.valueOf("service-type"));
  std::string type = cli.hasValue("service-type") && ServicesConfiguration::isService(requested)
                         ? requested
                         : std::string(ServicesConfiguration::DEFAULT_SERVICE_TYPE);
  // The flags override --service-type, and --wireguard beats --openvpn when both are given.
  if (cli.hasArgument("openvpn")) type = "openvpn";
  if (cli.hasArgument("wireguard")) type = "wireguard";
  return type;
}

void Entry::configureCatalogue(const Cli& cli, const std::string& type) {
  commands_.buildCatalogue(type);
  // A streaming service is passed on only for a streaming catalogue, and only when --streaming has
  // a value.
  if (type == "streaming" && cli.hasValue("streaming")) {
    commands_.setStreaming(cli.valueOf("streaming"));
  }
  if (cli.hasValue("country-code")) commands_.setCountryCode(cli.valueOf("country-code"));
  if (cli.hasValue("city")) commands_.setCity(cli.valueOf("city"));
}

void Entry::checkServerArguments(const Cli& cli) {
  if (!cli.hasValue("server")) return;
  // The combined warning prints first; then each endWith throws Exit 0, so only the first missing
  // or empty argument is reported, and setServer is reached only when all checks pass.
  if (!cli.hasArgument("country-code") || !cli.hasArgument("city")) {
    out_ << "The argument \"--server\" require also the following arguments \"--country-code\" "
            "and \"--city\"!\n";
  }
  if (!cli.hasArgument("country-code")) endWith("The argument \"--country-code\" is required!");
  if (!cli.hasValue("country-code")) endWith("The argument \"--country-code\" cannot be empty!");
  if (!cli.hasArgument("city")) endWith("The argument \"--city\" is required!");
  if (!cli.hasValue("city")) endWith("The argument \"--city\" cannot be empty!");
  commands_.setServer(cli.valueOf("server"));
}

bool Entry::listsCountries(const Cli& cli) {
  // Examples: no --country-code lists servers; --country-code de lists servers unless --streaming
  // is given with no value; a bare --country-code lists countries unless --torrent has a value
  // with no --traffic or --streaming.
  if (!cli.hasArgument("country-code")) return false;
  if (cli.hasValue("country-code")) {
    return cli.hasArgument("streaming") && !cli.hasValue("streaming");
  }
  bool torrentServers = cli.hasValue("torrent") && !cli.hasArgument("traffic") &&
                        !cli.hasArgument("streaming");
  return !torrentServers;
}

void Entry::endWith(const std::string& message) {
  out_ << message << '\n';
  throw Exit{0};
}

int runMain(const std::vector<std::string>& argv, Commands& commands, std::ostream& out,
            std::ostream& err) {
  int status = 0;
  try {
    Entry(commands, out).run(argv);
  } catch (const Exit& exit) {
    status = exit.status;
  } catch (const std::exception& error) {
    // Output is flushed before the error so the two streams appear in order.
    out.flush();
    err << error.what() << '\n';
    status = 1;
  }
  out.flush();
  return status;
}

}  // namespace norvane
