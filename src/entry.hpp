#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "libs/cli.hpp"

namespace norvane {

/// What a run can do; the dispatch decides which of these one command line does.
class Commands {
 public:
  virtual ~Commands() = default;

  virtual unsigned effectiveUserId() const = 0;
  virtual void uninstall() = 0;
  virtual void setup() = 0;
  /// Ends every tunnel and puts a saved reverse-path filter value back.
  virtual void stop() = 0;
  virtual void status() = 0;
  /// Reads config.ini; raises when it does not exist.
  virtual void readConfiguration() = 0;
  virtual void showHelp() = 0;

  virtual void buildCatalogue(const std::string& serverType) = 0;
  virtual void setStreaming(const std::string& service) = 0;
  virtual void setCountryCode(const std::string& countryCode) = 0;
  virtual void setCity(const std::string& city) = 0;
  virtual void setServer(const std::string& server) = 0;
  virtual void setProtocol(const std::string& serviceType) = 0;
  virtual void connect(const Cli& cli, const std::vector<std::string>& argv,
                       const std::string& serviceType) = 0;
  virtual void showCountries() = 0;
  virtual void showInstances() = 0;
};

/// The dispatch of one command line: option precedence, server and service types, the checks of
/// --server and the choice of listing.
class Entry {
 public:
  Entry(Commands& commands, std::ostream& out) : commands_(commands), out_(out) {}

  /// Runs the command line (the program name first). Ends by returning, by throwing Exit with
  /// the stated status, or by throwing an error.
  void run(const std::vector<std::string>& argv);

  static std::string serverType(const Cli& cli);
  static std::string serviceType(const Cli& cli);
  /// True for the country (or streaming service) table, false for the server table.
  static bool listsCountries(const Cli& cli);

 private:
  void stop(const std::vector<std::string>& argv);
  void selectEnvironment(const Cli& cli);
  void configureCatalogue(const Cli& cli, const std::string& type);
  void checkServerArguments(const Cli& cli);
  [[noreturn]] void endWith(const std::string& message);

  Commands& commands_;
  std::ostream& out_;
};

/// The reminder printed when a command that changes the host runs without sudo.
std::string sudoReminder(const std::vector<std::string>& argv);

/// Runs the command line and turns its end into an exit status: errors go to standard error
/// with status 1, a stated exit gives its status. Standard output is flushed on every path.
int runMain(const std::vector<std::string>& argv, Commands& commands, std::ostream& out,
            std::ostream& err);

}  // namespace norvane
