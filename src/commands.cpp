#include "commands.hpp"

#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

#include "configs/base.hpp"
#include "libs/config.hpp"
#include "libs/errors.hpp"

namespace norvane {
namespace {

[[noreturn]] void notYetAvailable(const char* what) {
  throw Error(fmt::format("{} is not available in this version of norvanevpn.", what));
}

}  // namespace

unsigned SystemCommands::effectiveUserId() const { return geteuid(); }

void SystemCommands::uninstall() { notYetAvailable("--uninstall"); }
void SystemCommands::setup() { notYetAvailable("--setup"); }
void SystemCommands::stop() { notYetAvailable("--stop"); }
void SystemCommands::status() { notYetAvailable("--status"); }

void SystemCommands::readConfiguration() { Config(); }

void SystemCommands::showHelp() { Cli::showHelp(std::cout); }

void SystemCommands::buildCatalogue(const std::string& /*serverType*/) {
  notYetAvailable("The server catalogue");
}
void SystemCommands::setStreaming(const std::string& /*service*/) {}
void SystemCommands::setCountryCode(const std::string& /*countryCode*/) {}
void SystemCommands::setCity(const std::string& /*city*/) {}
void SystemCommands::setServer(const std::string& /*server*/) {}
void SystemCommands::setProtocol(const std::string& /*serviceType*/) {}
void SystemCommands::connect(const Cli& /*cli*/, const std::vector<std::string>& /*argv*/,
                             const std::string& /*serviceType*/) {
  notYetAvailable("--connect");
}
void SystemCommands::showCountries() {}
void SystemCommands::showInstances() {}

}  // namespace norvane
