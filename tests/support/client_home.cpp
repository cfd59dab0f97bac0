/*
 * Gives tests a fresh per-user application directory and helpers to work in it. The constructor
 * wipes the directory and seeds config.ini, and the destructor wipes it again. The static helpers
 * read, write and probe files in it by relative name. tokenExpiringAt builds JSON Web Token text
 * with a chosen exp claim.
 */
#include "support/client_home.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "configs/base.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Unpadded base64url: each byte is shifted into value, and every full six bits become one digit.
// value keeps growing, but only its low 13 bits are ever read. Example: "M" (77) gives 'T' from
// 77>>2 = 19, then 'Q' from (77<<4)&63 = 16, so "TQ" with no '=' padding.
std::string base64Url(const std::string& bytes) {
  static constexpr char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += DIGITS[(value >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += DIGITS[(value << (6 - bits)) & 0x3F];
  return out;
}

}  // namespace

ClientHome::ClientHome(const std::string& config) {
  // Refuses to run outside the private-home wrapper, since the next line deletes the application
  // directory.
  if (std::getenv("NORVANE_PRIVATE_HOST") == nullptr) {
    throw std::runtime_error("run through tests/support/run_private.sh: it keeps /home private");
  }
  fs::remove_all(BaseConfiguration::APP_HOME_DIR());
  fs::create_directories(BaseConfiguration::APP_OPENVPN_DIR());
  write("config.ini", config);
}

ClientHome::~ClientHome() {
  // Errors are swallowed so the destructor never throws.
  std::error_code ignored;
  fs::remove_all(BaseConfiguration::APP_HOME_DIR(), ignored);
}

std::string ClientHome::path(const std::string& name) {
  return BaseConfiguration::APP_HOME_DIR() + "/" + name;
}

void ClientHome::write(const std::string& name, const std::string& content) {
  fs::create_directories(fs::path(path(name)).parent_path());
  std::ofstream(path(name), std::ios::binary) << content;
}

std::string ClientHome::read(const std::string& name) { return slurp(path(name)); }

bool ClientHome::exists(const std::string& name) { return fs::exists(path(name)); }

std::string ClientHome::tokenExpiringAt(long long exp) {
  return tokenExpiringAt(std::to_string(exp));
}

// expJson goes in verbatim, so any JSON text, not only a number, can fill the claim.
std::string ClientHome::tokenExpiringAt(const std::string& expJson) {
  return base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." +
         base64Url("{\"exp\":" + expJson + "}") + "." + base64Url("signature");
}

}  // namespace norvane
