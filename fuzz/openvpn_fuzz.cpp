// A server's OpenVPN options through the parse and the merge with the fixed ones.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "services/openvpn.hpp"

namespace {

using norvane::Openvpn;
using Json = nlohmann::ordered_json;

void check(const Json& configuration) {
  const Openvpn::Paths paths{"srv-7.example", "/base/ca.crt", "/base/client.crt",
                             "/base/client.key"};
  auto entries = Openvpn::parseConfiguration(configuration, paths);
  auto fixed = Openvpn::fixedOptions(paths, 443, "/home/u/auth", "/home/u/log");
  auto command = Openvpn::commandLine(std::move(entries), std::move(fixed));
  norvane::fuzz::require(command.size() >= 2 && command[0] == "sudo" && command[1] == "openvpn",
                         "the command starts with sudo openvpn");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The service sends its lines as one text or as an array; take JSON as such, the rest as text.
  Json parsed = Json::parse(text, nullptr, false);
  check(parsed.is_discarded() ? Json(text) : parsed);
  return 0;
}
