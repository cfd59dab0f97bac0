/*
 * Declares the traffic catalogue, which overrides the four listing calls and how a lowercased
 * server name reads.
 */
#pragma once

#include "libs/services.hpp"

namespace norvane {

/// The catalogue of traffic servers.
class Traffic : public Services {
 public:
  std::vector<CountryRow> getCountries() override;
  CityInstances getInstances() override;
  void showCountries() override;
  void showInstances() override;

 protected:
  std::string realName(const std::string& lowerName) const override;
};

}  // namespace norvane
