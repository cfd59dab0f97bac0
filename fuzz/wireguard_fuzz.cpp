// The key service's answer: the validation and the interface file it leads to.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "services/wireguard.hpp"

namespace {

using norvane::Wireguard;
using norvane::fuzz::require;
using Json = nlohmann::ordered_json;

// Overlapping matches count too, because each search restarts one character past the last hit,
// e.g. "aaa" holds "aa" twice.
std::size_t occurrences(const std::string& text, std::string_view word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

void checkText(const std::string& text) {
  // Each hook must appear exactly once, so a value that carries its own PostUp or PostDown text
  // breaks the count.
  require(occurrences(text, "PostUp") == 1, "one PostUp line");
  require(occurrences(text, "PostDown") == 1, "one PostDown line");
  require(occurrences(text, "PreUp") == 0 && occurrences(text, "PreDown") == 0, "no Pre hooks");
  // Ten lines as written: a line feed inside a value would add one.
  require(std::count(text.begin(), text.end(), '\n') == 9, "no line feed inside a value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  Json response = Json::parse(body, nullptr, false);
  // Only well-formed JSON objects go on; dnsValue runs before validation, so it also sees replies
  // that isValidResponse refuses.
  if (response.is_discarded() || !response.is_object()) return 0;
  (void)Wireguard::dnsValue(response);
  if (!Wireguard::isValidResponse(body, response)) return 0;
  // The interface file is built both with and without resolution, and both texts go through the
  // same checks.
  for (bool resolved : {true, false}) {
    checkText(Wireguard::configurationText("srv-7.example", "cHJpdmF0ZQ==", response, resolved));
  }
  return 0;
}
