// The host's network state around a tunnel: teardown, status, the IPv6 switch and the
// reverse-path filter of the default-route interface.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <utility>

#include "configs/base.hpp"
#include "libs/clock.hpp"
#include "libs/errors.hpp"
#include "libs/file_descriptor.hpp"
#include "libs/helpers.hpp"
#include "libs/secure_file.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Its exit status alone says whether OpenVPN runs (0 when found), and its output is the
// space-separated PID list that pidList checks.
constexpr const char* PIDOF_OPENVPN = "pidof openvpn";
// grep -c prints how many lines name an interface, so the output is read as a count.
constexpr const char* WG_INTERFACE_COUNT = R"(wg show | grep -c "interface:")";
// Takes each interface from wg show down in turn with wg-quick down and prints a progress line for
// each.
constexpr const char* WG_STOP_ALL =
    R"(wg show | grep -w interface: | awk '{ print $2 }' | while read i ; do )"
    R"(echo -n "stopping "$i" wireguard interface..."; wg-quick down "$i"  >/dev/null 2>&1; )"
    R"(echo " done"; done)";
// Sets both the "all" and the "default" switch; output is discarded and callers ignore the result.
constexpr const char* IPV6_OFF =
    "sysctl -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 "
    "> /dev/null 2>&1";
constexpr const char* IPV6_ON =
    "sysctl -w net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0 "
    "> /dev/null 2>&1";
constexpr const char* GLOBAL_IPV6 = "ip -6 addr show scope global 2>/dev/null";
// Prints field 5 of each default route, the name after "dev" in "default via GATEWAY dev IF"; two
// default routes give two lines.
constexpr const char* DEFAULT_ROUTE_INTERFACE = "ip route | grep default | awk '{ print $5 }'";
// Paired with SLEEP_SECONDS this gives six rounds: kill with waits of 2, 3, 4, then kill -9 with
// 2, 3, 4, at most 18 seconds asleep.
constexpr const char* KILL_COMMANDS[] = {"kill", "kill -9"};
constexpr int SLEEP_SECONDS[] = {2, 3, 4};
constexpr const char* SPACE = " \t\n\v\f\r";

// A function-local static, so ScopedNetConfRoot can swap it and it exists before first use
// whatever the order of static initialization.
std::string& netConfRoot() {
  static std::string root = "/proc/sys/net/ipv4/conf";
  return root;
}

// "eth0\n" gives "eth0"; text of only whitespace gives an empty view.
std::string_view withoutTrailingSpace(std::string_view text) {
  std::size_t end = text.find_last_not_of(SPACE);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view trimmed(std::string_view text) {
  text = withoutTrailingSpace(text);
  std::size_t first = text.find_first_not_of(SPACE);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The whole text must be one number: "2" gives 2, while "2\n" and "" give nullopt because
// from_chars must use up every character.
std::optional<long long> decimal(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The list goes into a shell line, so it must be nothing but PIDs.
std::string pidList(const CommandResult& pidof) {
  // "1234 5678\n" becomes "1234 5678"; an inner newline or any other character throws instead of
  // reaching kill.
  std::string_view list = trimmed(pidof.output);
  if (list.empty() || list.find_first_not_of("0123456789 ") != std::string_view::npos) {
    throw Error(fmt::format("Unexpected answer of \"{}\": {:?}", PIDOF_OPENVPN, pidof.output));
  }
  return std::string(list);
}

/// Kills politely three times, then by force three times; returns the last `pidof` result.
CommandResult killOpenvpn(const Helpers& helpers, CommandResult pidof) {
  // Each round first checks the last pidof, so the loop stops once no process is left, and each
  // kill targets the freshly listed PIDs.
  for (const char* kill : KILL_COMMANDS) {
    for (int seconds : SLEEP_SECONDS) {
      if (pidof.returncode != 0) return pidof;
      helpers.executeCommand(fmt::format("{} {}", kill, pidList(pidof)));
      sleepFor(std::chrono::seconds(seconds));
      pidof = helpers.executeCommand(PIDOF_OPENVPN);
    }
  }
  return pidof;
}

void stopOpenvpn(const Helpers& helpers) {
  CommandResult pidof = helpers.executeCommand(PIDOF_OPENVPN);
  if (pidof.returncode != 0) return;
  // A flush: up to 18 seconds of kills and sleeps follow.
  std::cout << "OpenVPN process found, terminating all OpenVPN process ... \n" << std::flush;
  pidof = killOpenvpn(helpers, std::move(pidof));
  // Status 0 after six rounds means processes survived; Exit{1} then leaves WireGuard and IPv6
  // untouched.
  if (pidof.returncode == 0) {
    std::cout << fmt::format("Cannot terminate VPN processes : Exit! (PIDs: {})\n", pidList(pidof));
    throw Exit{1};
  }
  std::cout << "All OpenVPN processes are terminated!\n";
}

void stopWireguard(const Helpers& helpers) {
  // Without wg the count is empty or 0: nothing to stop.
  std::optional<long long> count =
      decimal(trimmed(helpers.executeCommand(WG_INTERFACE_COUNT).output));
  // The trimmed output must be a number as a whole, so extra text counts as nothing to stop.
  if (!count || *count <= 0) return;
  std::cout << "Wireguard interfaces found, terminating all interfaces ... \n" << std::flush;
  // Only a positive status counts as failure; Exit{0} skips the IPv6 step of killConnections.
  if (helpers.executeCommand(WG_STOP_ALL).returncode > 0) {
    std::cout << "Cannot stop the Wireguard interfaces!\n";
    throw Exit{0};
  }
  std::cout << "All Wireguard interfaces are terminated!\n";
}

// Save, set-strict and restore all find the saved value at this path, so it survives between runs.
std::string saveFile() { return BaseConfiguration::APP_HOME_DIR() + "/rp_filter.norvane"; }

/// The filter file of the interface; none for a name that cannot be one, such as the empty name
/// of no default route or the several lines of several.
std::optional<std::string> filterFile(const std::string& name) {
  // "." and ".." would climb the tree, "/" would leave it and "\n" marks several default routes;
  // callers skip the filter for each of these.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\n") != std::string::npos) {
    return std::nullopt;
  }
  return netConfRoot() + "/" + name + "/rp_filter";
}

std::optional<std::string> readSetting(const std::string& path) {
  // nullopt when the file cannot be opened or reading fails; an empty file gives an empty string.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return text;
}

// No O_CREAT: only an existing setting is written. A kernel setting takes one write(2).
void writeSetting(const std::string& path, std::string_view text) {
  FileDescriptor file(
      retryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); }));
  // A failed open makes the call a silent no-op, and the result of the write is not checked
  // either.
  if (!file.isOpen()) return;
  [[maybe_unused]] ssize_t ignored =
      retryOnInterrupt([&] { return ::write(file.get(), text.data(), text.size()); });
}

}  // namespace

// Keeps the old root so the destructor can put it back; nested scopes therefore unwind in reverse
// order.
ScopedNetConfRoot::ScopedNetConfRoot(std::string root)
    : previous_(std::exchange(netConfRoot(), std::move(root))) {}

ScopedNetConfRoot::~ScopedNetConfRoot() { netConfRoot() = std::move(previous_); }

// OpenVPN first, then WireGuard, then IPv6 on; an Exit from either stop step ends the run before
// the later steps.
void Helpers::killConnections() {
  stopOpenvpn(*this);
  stopWireguard(*this);
  enableIpv6();
}

void Helpers::vpnConnectionsStatus() const {
  // Both checks always run; OpenVPN wins when both are up, so exactly one line is printed.
  bool openvpn = executeCommand(PIDOF_OPENVPN).returncode == 0;
  bool wireguard = executeCommand("wg show").output.find("interface:") != std::string::npos;
  if (openvpn) {
    std::cout << "VPN connection found.\n";
  } else if (wireguard) {
    std::cout << "Wireguard connection found.\n";
  } else {
    std::cout << "No VPN connections found.\n";
  }
}

bool Helpers::hasIpv6() const {
  CommandResult result = executeCommand(GLOBAL_IPV6);
  return result.returncode == 0 && !trimmed(result.output).empty();
}

Helpers& Helpers::disableIpv6() {
  executeCommand(IPV6_OFF);
  return *this;
}

Helpers& Helpers::enableIpv6() {
  executeCommand(IPV6_ON);
  return *this;
}

RouteInterface Helpers::getDefaultRouteInterface() const {
  CommandResult result = executeCommand(DEFAULT_ROUTE_INTERFACE);
  // Only trailing whitespace is cut, so several names stay apart: "eth0\nwlan0\n" gives
  // "eth0\nwlan0", which filterFile rejects.
  return {result.returncode, std::string(withoutTrailingSpace(result.output))};
}

void Helpers::saveReversePathFilter() {
  RouteInterface route = getDefaultRouteInterface();
  // A failed route lookup, an unusable name or an unreadable filter leaves everything as is; only
  // non-numeric content throws.
  if (route.status != 0) return;
  std::optional<std::string> path = filterFile(route.name);
  std::optional<std::string> text = path ? readSetting(*path) : std::nullopt;
  if (!text) return;
  std::string value(withoutTrailingSpace(*text));
  std::optional<long long> number = decimal(value);
  if (!number) {
    throw Error(
        fmt::format("The reverse-path filter \"{}\" holds {:?}, not a number", *path, value));
  }
  // A save file from an earlier connect keeps the value from before the first tunnel.
  if (*number == 1) return;
  // Values such as 0 or 2 reach here; "2\n" is saved as "2", set-strict later writes 1 and restore
  // writes "2" back.
  std::string target = saveFile();
  // The file lies in the user's directory and root writes it: never through a planted link.
  std::error_code error;
  // Removing a link first makes the write create a regular file; an error in the link test counts
  // as no link.
  if (fs::is_symlink(target, error)) deleteFile(target);
  writeFileAtomically(target, value, 0600);
}

void Helpers::setStrictReversePathFilter() {
  // Without a save file nothing non-strict was recorded and the filter is left alone; the change
  // goes to the interface that is default now.
  if (!fileExist(saveFile())) return;
  RouteInterface route = getDefaultRouteInterface();
  if (route.status != 0) return;
  if (std::optional<std::string> path = filterFile(route.name)) writeSetting(*path, "1\n");
}

void Helpers::restoreReversePathFilter() {
  std::string saved = saveFile();
  if (!fileExist(saved)) return;
  RouteInterface route = getDefaultRouteInterface();
  if (route.status != 0) return;
  std::optional<std::string> path = filterFile(route.name);
  std::optional<std::string> value = readSetting(saved);
  // The value goes to the filter of the interface that is default at this call.
  if (path && value) writeSetting(*path, *value);
  // Deleted even when the path or value was missing, so the next save starts afresh.
  deleteFile(saved);
}

}  // namespace norvane
