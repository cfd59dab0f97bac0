/*
 * Tells whether a name exactly matches one listed service type; the match is case-sensitive.
 */
#include "configs/services.hpp"

#include <algorithm>

namespace norvane {

bool ServicesConfiguration::isService(std::string_view name) {
  return std::any_of(SERVICES.begin(), SERVICES.end(),
                     [name](const auto& service) { return service.first == name; });
}

}  // namespace norvane
