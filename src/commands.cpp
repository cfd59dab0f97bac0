/*
 * Carries out each command on this host. The host-level commands (setup, uninstall, stop, status,
 * help) go to free functions and helpers, while the server commands all go through one owned
 * catalogue. buildCatalogue must run before setStreaming, setCountryCode, setCity, setServer,
 * setProtocol, connect, showCountries or showInstances, since each of these reaches the catalogue
 * through catalogue(), which throws until one is built.
 */
#include "commands.hpp"

#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

#include "configs/base.hpp"
#include "connect.hpp"
#include "libs/helpers.hpp"
#include "libs/config.hpp"
#include "libs/errors.hpp"
#include "servers/streaming.hpp"
#include "servers/torrent.hpp"
#include "servers/traffic.hpp"
#include "setup.hpp"

namespace norvane {
unsigned SystemCommands::effectiveUserId() const { return geteuid(); }

void SystemCommands::uninstall() { norvane::uninstall(); }
void SystemCommands::setup() { norvane::setup(); }

void SystemCommands::stop() {
  // Tunnels are ended before the reverse-path filter value is put back.
  Helpers helpers;
  helpers.killConnections();
  helpers.restoreReversePathFilter();
}

void SystemCommands::status() { Helpers().vpnConnectionsStatus(); }

// The temporary Config is built only for its constructor's effect and is dropped at once.
void SystemCommands::readConfiguration() { Config(); }

void SystemCommands::showHelp() { Cli::showHelp(std::cout); }

// Any type other than streaming or torrent, an unknown one included, builds the traffic catalogue;
// a second call replaces the first.
void SystemCommands::buildCatalogue(const std::string& serverType) {
  if (serverType == "streaming") {
    catalogue_ = std::make_unique<Streaming>();
  } else if (serverType == "torrent") {
    catalogue_ = std::make_unique<Torrent>();
  } else {
    catalogue_ = std::make_unique<Traffic>();
  }
}

Services& SystemCommands::catalogue() {
  if (!catalogue_) throw Error("The server catalogue is not built.");
  return *catalogue_;
}

// Does nothing when the catalogue is not a Streaming one.
void SystemCommands::setStreaming(const std::string& service) {
  if (auto* streaming = dynamic_cast<Streaming*>(&catalogue())) streaming->setStreaming(service);
}

void SystemCommands::setCountryCode(const std::string& countryCode) {
  catalogue().setCountryCode(countryCode);
}

void SystemCommands::setCity(const std::string& city) { catalogue().setCity(city); }
void SystemCommands::setServer(const std::string& server) { catalogue().setServer(server); }
void SystemCommands::setProtocol(const std::string& serviceType) {
  catalogue().setProtocol(serviceType);
}

void SystemCommands::connect(const Cli& cli, const std::vector<std::string>& argv,
                             const std::string& serviceType) {
  connectCommand(catalogue(), cli, argv, serviceType, effectiveUserId());
}

void SystemCommands::showCountries() { catalogue().showCountries(); }
void SystemCommands::showInstances() { catalogue().showInstances(); }

}  // namespace norvane
