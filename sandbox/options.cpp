/*
 * Turns the command line into SandboxOptions. Each option name maps to a setter in a table built
 * once. A value is taken either after "=" in the same argument or from the next argument. Setters
 * parse and check their own values, and a failure becomes a SandboxError naming the option. After
 * the loop, parseOptions enforces the one required option and fills the defaults that depend on
 * other values.
 */
#include "options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include "errors.hpp"
#include "key_certificates.hpp"

namespace norvane::sandbox {
namespace {

long long parseInteger(const std::string& option, const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts a leading "-" but not "+" or blanks; "12x" fails because ptr stops before
  // end, and an empty text is refused explicitly.
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) {
    throw SandboxError(fmt::format("{} expects a whole number, not \"{}\"", option, text));
  }
  return value;
}

std::pair<std::string, int> parseEndpoint(const std::string& option, const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw SandboxError(fmt::format("{} expects ADDRESS:PORT, not \"{}\"", option, text));
  }
  long long port = parseInteger(option, text.substr(colon + 1));
  // Port 0 is allowed; the usage text describes it as a free port.
  if (port < 0 || port > 65535)
    throw SandboxError(fmt::format("{}: bad port in \"{}\"", option, text));
  return {text.substr(0, colon), static_cast<int>(port)};
}

void setListen(SandboxOptions& options, const std::string& text) {
  std::tie(options.listenAddress, options.listenPort) = parseEndpoint("--listen", text);
}

void setKeyService(SandboxOptions& options, const std::string& text) {
  KeyServiceOptions& service = options.keyService;
  std::tie(service.listenAddress, service.listenPort) = parseEndpoint("--key-service", text);
  // Giving an address is what turns the key service on; its other options alone do not.
  service.enabled = true;
}

void setKeyCertificate(SandboxOptions& options, const std::string& text) {
  // Only the spellings in the certificate name table are accepted; the text itself is stored, not
  // the enum.
  if (!keyCertificateNamed(text)) {
    throw SandboxError(fmt::format(
        "--key-service-certificate expects pinned, other-ca or other-host, not \"{}\"", text));
  }
  options.keyService.certificate = text;
}

void addAccount(SandboxOptions& options, const std::string& text) {
  // The first colon splits, so passwords may contain colons: "demo:a:b" gives user "demo" and
  // password "a:b".
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    throw SandboxError(fmt::format("--account expects USER:PASSWORD, not \"{}\"", text));
  }
  options.accounts.push_back({text.substr(0, colon), text.substr(colon + 1)});
}

void addName(SandboxOptions& options, const std::string& text) {
  // Commas, blanks and tabs are refused, so each --san value stays a single name.
  if (text.empty() || text.find_first_of(", \t") != std::string::npos) {
    throw SandboxError(fmt::format("--san expects a host name or IPv4 address, not \"{}\"", text));
  }
  options.extraNames.push_back(text);
}

using Setter = std::function<void(SandboxOptions&, const std::string&)>;

const std::map<std::string, Setter>& valueOptions() {
  // A function-local static is built once on first use; later calls return the same map.
  static const std::map<std::string, Setter> setters = {
      {"--state-dir", [](SandboxOptions& o, const std::string& v) { o.stateDir = v; }},
      {"--listen", setListen},
      {"--token-lifetime",
       [](SandboxOptions& o, const std::string& v) {
         o.tokenLifetime = parseInteger("--token-lifetime", v);
       }},
      {"--account", addAccount},
      {"--san", addName},
      {"--dialup-domain", [](SandboxOptions& o, const std::string& v) { o.dialupDomain = v; }},
      {"--app-key", [](SandboxOptions& o, const std::string& v) { o.appKey = v; }},
      {"--key-service", setKeyService},
      {"--key-service-dir", [](SandboxOptions& o, const std::string& v) { o.keyService.dir = v; }},
      {"--key-service-certificate", setKeyCertificate},
      {"--wg-interface",
       [](SandboxOptions& o, const std::string& v) { o.keyService.wireguardInterface = v; }},
      {"--client-cert-days",
       [](SandboxOptions& o, const std::string& v) {
         // The parsed long long is narrowed to int without a range check.
         o.clientCertificateDays = static_cast<int>(parseInteger("--client-cert-days", v));
       }},
  };
  return setters;
}

}  // namespace

SandboxOptions parseOptions(const std::vector<std::string>& arguments) {
  SandboxOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    // The match is exact and happens before any "=" split, so "--help=x" is split and reported as
    // the unknown option "--help"; help returns at once, skipping the --state-dir check.
    if (name == "--help" || name == "-h") {
      options.help = true;
      return options;
    }
    std::string value;
    bool inlineValue = false;
    // Only the first "=" splits, so "--app-key=a=b" sets the key to "a=b".
    if (auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      inlineValue = true;
    }
    auto setter = valueOptions().find(name);
    if (setter == valueOptions().end()) throw SandboxError("unknown option " + name);
    if (!inlineValue) {
      // A value-taking option as the last argument has nothing to read; otherwise the value is
      // consumed, even if it starts with "--".
      if (i + 1 == arguments.size()) throw SandboxError(name + " needs a value");
      value = arguments[++i];
    }
    // Setters run in argument order: repeatable options append, and single-valued ones keep the
    // last value given.
    setter->second(options, value);
  }
  if (options.stateDir.empty()) throw SandboxError("--state-dir is required");
  // The default account is added only when no --account was given, never alongside given ones.
  if (options.accounts.empty()) options.accounts.push_back({"demo", "demo-password"});
  // Derived after the loop, so --state-dir and --key-service-dir may come in any order.
  if (options.keyService.dir.empty()) options.keyService.dir = options.stateDir + "/keyservice";
  return options;
}

std::string usageText() {
  return "Usage: norvane-sandbox --state-dir DIR [options]\n"
         "\n"
         "An HTTPS stand-in for the provider's REST API, for tests and demos.\n"
         "\n"
         "  --state-dir DIR          where the CA, keys and the URL file are kept (required)\n"
         "  --listen ADDR:PORT       address to serve on (default 127.0.0.1:0, a free port)\n"
         "  --token-lifetime SECS    lifetime of issued tokens (default 3600; may be negative)\n"
         "  --account USER:PASSWORD  an account that can sign in (repeatable;\n"
         "                           default demo:demo-password)\n"
         "  --dialup-domain DOMAIN   domain of the server host names (default vpn.sandbox.test)\n"
         "  --app-key KEY            the x-app-key every API request must carry\n"
         "  --client-cert-days DAYS  validity of the client certificates in bundles (default "
         "365)\n"
         "  --san NAME               another DNS name or IPv4 address for the API's certificate\n"
         "                           (repeatable; localhost and 127.0.0.1 are always named)\n"
         "  --key-service ADDR:PORT  also serve the WireGuard key service (/addKey) there\n"
         "  --key-service-dir DIR    the key service's CAs (default STATE-DIR/keyservice)\n"
         "  --key-service-certificate pinned|other-ca|other-host\n"
         "                           the key service's certificate at start (default pinned)\n"
         "  --wg-interface NAME      the WireGuard interface that registered keys are added to\n"
         "                           (default: none, keys are only remembered)\n";
}

}  // namespace norvane::sandbox
