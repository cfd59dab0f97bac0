#pragma once

#include <string>
#include <vector>

#include "libs/cli.hpp"
#include "libs/services.hpp"

namespace norvane {

/// The configuration type that --connection asks the service for: "openvpn_tcp" for tcp.
std::string configurationType(const Cli& cli);

/// Brings a tunnel up to a server of `catalogue`, as --connect does. A failure raised while the
/// tunnel is prepared is reported and the saved reverse-path filter is put back.
void connectCommand(Services& catalogue, const Cli& cli, const std::vector<std::string>& argv,
                    const std::string& serviceType, unsigned effectiveUserId);

}  // namespace norvane
