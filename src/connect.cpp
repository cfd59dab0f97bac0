/*
 * Brings a VPN tunnel up for the connect command. connectCommand refuses non-root runs, saves the
 * reverse-path filter, then picks OpenVPN or Wireguard. Either path selects a server from the
 * catalogue, hands its name to the driver and connects. Any std::exception raised while connecting
 * is reported on both streams, and the filter is restored.
 */
#include "connect.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <typeinfo>

#include "entry.hpp"
#include "libs/errors.hpp"
#include "libs/helpers.hpp"
#include "services/openvpn.hpp"
#include "services/wireguard.hpp"

namespace norvane {
namespace {

std::string typeName(const std::exception& error) {
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free as the deleter; when demangling fails,
  // the raw type name is returned.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : typeid(error).name();
}

/// Chooses the server, naming it on the "Select server ... " line.
template <class Driver>
ServerChoice selectServer(Services& catalogue, Driver& driver) {
  // Flushed so the prompt shows while the server choice is being made.
  std::cout << "Select server ... " << std::flush;
  ServerChoice choice = catalogue.selectServer();
  driver.setRemote(choice.name);
  std::cout << choice.name << '\n';
  return choice;
}

void connectOpenvpn(Services& catalogue, const Cli& cli) {
  std::cout << "Prepare OpenVPN connection ...\n";
  Openvpn driver;
  ServerChoice choice = selectServer(catalogue, driver);
  std::cout << "Connecting ... \n";
  std::string type = configurationType(cli);
  if (cli.hasValue("connection")) driver.setProto(cli.valueOf("connection"));
  // The downloaded record gives the port (null if absent) and the client configuration (empty text
  // if absent).
  nlohmann::ordered_json record = catalogue.downloadServiceConfiguration(choice.id, type);
  driver.setPort(record.value("port", nlohmann::ordered_json()));
  driver.setConfiguration(record.value("clientdata", nlohmann::ordered_json("")));
  driver.connect();
}

void connectWireguard(Services& catalogue) {
  std::cout << "Prepare Wireguard connection ...\n";
  // A failing modprobe is ignored and its output discarded.
  Helpers().executeCommand("modprobe wireguard > /dev/null 2>&1 || true");
  Wireguard driver;
  selectServer(catalogue, driver);
  std::cout << "Connecting ... \n";
  driver.connect();
}

}  // namespace

std::string configurationType(const Cli& cli) {
  // Only the exact value tcp selects TCP; TCP, udp or no value all give openvpn.
  return cli.valueOf("connection") == "tcp" ? "openvpn_tcp" : "openvpn";
}

void connectCommand(Services& catalogue, const Cli& cli, const std::vector<std::string>& argv,
                    const std::string& serviceType, unsigned effectiveUserId) {
  if (effectiveUserId > 0) {
    std::cout << sudoReminder(argv);
    return;
  }
  // Saved before any change so that the failure path below can put it back.
  Helpers().saveReversePathFilter();
  try {
    serviceType == "wireguard" ? connectWireguard(catalogue) : connectOpenvpn(catalogue, cli);
  } catch (const std::exception& error) {
    std::cout << fmt::format("Connection failed: {}\n", error.what()) << std::flush;
    std::cerr << fmt::format("norvanevpn: connect failed with {}: {}\n", typeName(error),
                             error.what());
    Helpers().restoreReversePathFilter();
  }
}

}  // namespace norvane
