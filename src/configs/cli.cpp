/*
 * Builds the help table rows once, in the order the help prints them: section titles, each
 * followed by its options.
 */
#include "configs/cli.hpp"

namespace norvane {
namespace {

// A section row has only a title, so isSection is true and the command and comment stay empty.
CommandRow section(std::string title) { return {std::move(title), {}, std::nullopt, {}}; }

// An option with no placeholder keeps args unset, which tells it apart from one with an empty
// placeholder.
CommandRow option(std::string command, std::string comment) {
  return {{}, std::move(command), std::nullopt, std::move(comment)};
}

// For options that take a value; args holds the placeholder shown after the command, such as
// <countryCode>.
CommandRow option(std::string command, std::string args, std::string comment) {
  return {{}, std::move(command), std::move(args), std::move(comment)};
}

}  // namespace

const std::vector<CommandRow>& CliConfiguration::COMMANDS() {
  // Built on the first call and shared by reference with every later caller.
  static const std::vector<CommandRow> rows = {
      section("SERVICES"),
      option("service-type", "<serviceName>", "Select a service from list of services."),
      option("openvpn", "Select OpenVPN as service."),
      option("wireguard", "Select Wireguard as service."),
      section("SERVER TYPES"),
      option("server-type", "<serverType>",
             "Connect to specified server type. Available types: traffic, streaming and "
             "torrent. Default value: traffic."),
      option("traffic", "Show only traffic countries."),
      option("streaming", "<serviceName>", "Get streaming service."),
      option("torrent", "Show only torrent countries."),
      section("OTHER COMMANDS"),
      option("country-code", "<countryCode>",
             "Connect a specified country. If argument city is not set will be connected to "
             "random city from chosen country."),
      option("connection", "<connection>",
             "Set connection type for OpenVPN to UDP or TCP. Default value: UDP"),
      option("city", "<cityName>", "Connect a specified city from a country."),
      option("server", "<serverName>", "Connect to a specified server."),
      option("connect", "Prepare a new VPN connection."),
      option("status", "Check if we have VPN connection opened."),
      option("stop", "Terminate all VPN connection."),
      option("setup", "Setup Norvane application."),
      option("uninstall", "Uninstall Norvane application."),
  };
  return rows;
}

}  // namespace norvane
