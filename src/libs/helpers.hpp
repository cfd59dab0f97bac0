#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/clock.hpp"
#include "libs/command_runner.hpp"

namespace norvane {

/// A row that `findInFile` matches by its text `string`; other fields ride along.
template <class Row>
concept PhraseRow = requires(const Row& row) {
  { row.string } -> std::convertible_to<std::string_view>;
};

/// The interface that carries the default route: the status of the lookup and the name.
struct RouteInterface {
  int status = 0;
  /// Empty without a default route; several names on separate lines with several.
  std::string name;
};

/// Points the per-interface IPv4 settings (normally /proc/sys/net/ipv4/conf) at another
/// directory for the lifetime of the object (tests only).
class ScopedNetConfRoot {
 public:
  explicit ScopedNetConfRoot(std::string root);
  ~ScopedNetConfRoot();
  ScopedNetConfRoot(const ScopedNetConfRoot&) = delete;
  ScopedNetConfRoot& operator=(const ScopedNetConfRoot&) = delete;

 private:
  std::string previous_;
};

/// The gateway to outside programs and the small file operations of the client; stateless.
class Helpers {
 public:
  /// Whole seconds since the epoch.
  using Clock = std::function<std::int64_t()>;

  explicit Helpers(CommandRunner& runner = SystemCommandRunner::instance(),
                   Clock clock = &currentTime);

  CommandResult executeCommand(const std::string& command) const;
  CommandResult executeProgram(const std::vector<std::string>& arguments,
                               const std::optional<std::string>& input = std::nullopt) const;

  std::string readFile(const std::string& path) const;
  /// True when the path exists; a symbolic link counts only when its target exists.
  bool fileExist(const std::string& path) const;
  /// The same test as fileExist; it does not check for a directory.
  bool directoryExist(const std::string& path) const;
  /// False when the path exists; otherwise creates it with its missing parents.
  bool createDirectory(const std::string& path) const;
  void deleteFile(const std::string& path) const;
  /// The size in bytes; callers compare it with 0.
  std::int64_t fileNotEmpty(const std::string& path) const;
  bool isReadable(const std::string& path) const;
  bool isWritable(const std::string& path) const;
  bool isSymlink(const std::string& path) const;
  void copyFile(const std::string& source, const std::string& target) const;
  void renameFile(const std::string& source, const std::string& target) const;
  void deleteDirectory(const std::string& path) const;
  /// The system's name and release, e.g. "Linux 6.1.0-18-amd64".
  std::string getOperatingSystem() const;

  /// Stores an archive that holds key material: mode 0600, never through a symbolic link.
  void writeZip(const std::string& path, std::string_view content) const;
  /// Extracts every member inside `targetDirectory` (the working directory when absent).
  void extractZip(const std::string& zipPath,
                  const std::optional<std::string>& targetDirectory = std::nullopt) const;

  /// The first record of `data` whose entry `key` equals `value`.
  std::optional<nlohmann::ordered_json> search(
      const std::string& key, const nlohmann::ordered_json& value,
      const std::optional<nlohmann::ordered_json>& data) const;

  /// The row found on the last line that holds one; within a line the first listed row wins.
  /// No result for anything but an existing regular file.
  template <PhraseRow Row>
  std::optional<Row> findInFile(const std::string& path, const std::vector<Row>& phrases) const;

  /// True when the certificate ends within 15 days or has ended.
  bool isCertificateExpired(const std::string& path) const;

  /// Stops every OpenVPN process and WireGuard interface, then switches IPv6 on. Ends the run
  /// with status 1 when OpenVPN survives six kills, with 0 when wg-quick down fails.
  void killConnections();
  /// Prints one line saying whether an OpenVPN process or a WireGuard interface is up.
  void vpnConnectionsStatus() const;
  /// True when the host has a global IPv6 address.
  bool hasIpv6() const;
  Helpers& disableIpv6();
  Helpers& enableIpv6();
  RouteInterface getDefaultRouteInterface() const;
  /// Keeps the default-route interface's reverse-path filter in the save file unless it is 1.
  void saveReversePathFilter();
  /// Makes the filter strict, when a value was saved to bring back later.
  void setStrictReversePathFilter();
  /// Puts the saved value back and deletes the save file.
  void restoreReversePathFilter();

 private:
  void forEachLine(const std::string& path,
                   const std::function<void(std::string_view)>& visit) const;

  CommandRunner* runner_;
  Clock clock_;
};

template <PhraseRow Row>
std::optional<Row> Helpers::findInFile(const std::string& path,
                                       const std::vector<Row>& phrases) const {
  std::optional<Row> found;
  forEachLine(path, [&](std::string_view line) {
    for (const Row& row : phrases) {
      if (line.find(std::string_view(row.string)) != std::string_view::npos) {
        found = row;
        return;
      }
    }
  });
  return found;
}

}  // namespace norvane
