#pragma once

#include "libs/services.hpp"

namespace norvane {

/// The catalogue of torrent servers.
class Torrent : public Services {
 public:
  std::vector<CountryRow> getCountries() override;
  CityInstances getInstances() override;
  void showCountries() override;
  void showInstances() override;
};

}  // namespace norvane
