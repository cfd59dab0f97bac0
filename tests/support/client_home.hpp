#pragma once

#include <string>

namespace norvane {

/// The tester's per-user directory with a config.ini, for tests of the service client.
/// Tests run with a private /home (tests/support/run_private.sh), so this touches no host file.
class ClientHome {
 public:
  explicit ClientHome(const std::string& config = "[account]\nusername = demo\npassword = pw\n");
  ~ClientHome();
  ClientHome(const ClientHome&) = delete;
  ClientHome& operator=(const ClientHome&) = delete;

  static std::string path(const std::string& name);
  /// Writes a file of the per-user directory (relative name), creating its parents.
  static void write(const std::string& name, const std::string& content);
  static std::string read(const std::string& name);
  static bool exists(const std::string& name);

  /// A JSON Web Token whose payload is {"exp": exp}.
  static std::string tokenExpiringAt(long long exp);
  /// The same with the JSON text of exp as given.
  static std::string tokenExpiringAt(const std::string& expJson);
};

}  // namespace norvane
