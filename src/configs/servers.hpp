#pragma once

#include <map>
#include <string>
#include <string_view>

namespace norvane {

/// The server types a catalogue can be built for.
class ServersConfiguration {
 public:
  static constexpr std::string_view DEFAULT_SERVER_TYPE = "traffic";
  static inline const std::map<int, std::string> SERVER_TYPES = {
      {0, "traffic"}, {1, "streaming"}, {2, "torrent"}};
};

}  // namespace norvane
