#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/command_runner.hpp"
#include "libs/config.hpp"

namespace norvane {

class Device;

/// One OpenVPN option: its name as written and its value.
struct OptionEntry {
  /// No value (a flag), words, a text, or a number.
  using Value = std::variant<std::monostate, std::vector<std::string>, std::string, long long>;

  std::string key;
  Value value;
};

/// A line OpenVPN's log may show, and what it means for the connection.
struct Phrase {
  std::string string;
  std::optional<std::string> errorMessage;
  bool flag = false;
};

/// The OpenVPN driver: assembles the OpenVPN command for a server and brings the tunnel up.
class Openvpn : public Config {
 public:
  /// Ends the run when no `openvpn` program is installed.
  Openvpn();

  Openvpn& setRemote(const std::string& remote);
  const std::optional<std::string>& getRemote() const { return remote_; }
  Openvpn& setProto(const std::string& proto);
  const std::string& getProto() const { return proto_; }
  Openvpn& setPort(const nlohmann::ordered_json& port);
  const nlohmann::ordered_json& getPort() const { return port_; }
  /// One text of lines, or an array of lines.
  Openvpn& setConfiguration(nlohmann::ordered_json configuration);
  const std::optional<nlohmann::ordered_json>& getConfiguration() const { return configuration_; }

  /// What the driver writes over a server's options: its host name and certificate paths.
  struct Paths {
    std::string host;
    std::string ca;
    std::string cert;
    std::string key;
  };

  std::vector<std::string> getConnectionString(const std::string& authFile,
                                               const std::string& logFile) const;
  std::vector<OptionEntry> parseConfiguration(const nlohmann::ordered_json& configuration) const;
  /// The server's option lines with the remote and the certificates rewritten to `paths`.
  static std::vector<OptionEntry> parseConfiguration(const nlohmann::ordered_json& configuration,
                                                     const Paths& paths);
  /// The options the driver always sets, over any the server gives.
  static std::vector<OptionEntry> fixedOptions(const Paths& paths,
                                               const nlohmann::ordered_json& port,
                                               const std::string& authFile,
                                               const std::string& logFile);
  /// The OpenVPN command: the server's options, each fixed one replacing the first of its name
  /// or appended, the skipped ones dropped.
  static std::vector<std::string> commandLine(std::vector<OptionEntry> entries,
                                              std::vector<OptionEntry> fixed);
  static std::optional<std::size_t> searchByName(const std::string& key, const std::string& value,
                                                 const std::vector<OptionEntry>& entries);

  /// Registers the device if needed, tears down, refreshes the certificates, starts OpenVPN in
  /// the background and watches its log. A failed tunnel is reported in lines, not raised.
  void connect();

  static const std::vector<Phrase>& phrases();
  /// The failure a log shows: a cause logged before OpenVPN's closing "exiting" line wins.
  static std::optional<Phrase> specificPhrase(const std::string& logFile,
                                              std::optional<Phrase> found);

 private:
  std::string hostName() const;
  Paths currentPaths() const;
  void refreshCertificates(Device& device) const;
  std::string createLogFile() const;
  std::optional<Phrase> watchLog(const std::string& logFile) const;
  void report(const CommandResult& started, const std::optional<Phrase>& found,
              const std::vector<std::string>& command, const std::string& logFile) const;

  std::optional<std::string> remote_;
  std::string proto_ = "udp";
  nlohmann::ordered_json port_ = 443;
  std::optional<nlohmann::ordered_json> configuration_;
  std::string ca_;
  std::string cert_;
  std::string key_;
};

}  // namespace norvane
