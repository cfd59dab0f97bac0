/*
 * Declares the host-backed Commands implementation, which keeps the server catalogue it builds and
 * forwards the catalogue-based commands to it.
 */
#pragma once

#include <memory>

#include "entry.hpp"
#include "libs/services.hpp"

namespace norvane {

/// The commands of a real run, on this host.
class SystemCommands : public Commands {
 public:
  unsigned effectiveUserId() const override;
  void uninstall() override;
  void setup() override;
  void stop() override;
  void status() override;
  void readConfiguration() override;
  void showHelp() override;

  void buildCatalogue(const std::string& serverType) override;
  void setStreaming(const std::string& service) override;
  void setCountryCode(const std::string& countryCode) override;
  void setCity(const std::string& city) override;
  void setServer(const std::string& server) override;
  void setProtocol(const std::string& serviceType) override;
  void connect(const Cli& cli, const std::vector<std::string>& argv,
               const std::string& serviceType) override;
  void showCountries() override;
  void showInstances() override;

 private:
  // Returns the built catalogue, or throws an Error when buildCatalogue has not run.
  Services& catalogue();

  // Owned; null until buildCatalogue, and replaced by each later call.
  std::unique_ptr<Services> catalogue_;
};

}  // namespace norvane
