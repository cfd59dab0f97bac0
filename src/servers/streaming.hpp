/*
 * Declares the streaming catalogue. It narrows rows by an optional lowercased service name and
 * carries the content id of the chosen service into the server query.
 */
#pragma once

#include <optional>
#include <string>

#include "libs/services.hpp"

namespace norvane {

/// The catalogue of streaming servers: services by country, then the servers of one content.
class Streaming : public Services {
 public:
  Streaming& setStreaming(const std::string& streaming);
  const std::optional<std::string>& getStreaming() const { return streaming_; }
  Streaming& setContentId(nlohmann::ordered_json contentId);
  const std::optional<nlohmann::ordered_json>& getContentId() const { return contentId_; }

  std::vector<CountryRow> getCountries() override;
  CityInstances getInstances() override;
  void showCountries() override;
  void showInstances() override;

 private:
  bool passes(const nlohmann::ordered_json& row) const;
  [[noreturn]] void reportNoMatch() const;

  // Lowercased by setStreaming; when empty, rows are not filtered by service.
  std::optional<std::string> streaming_;
  // Set by getInstances from the chosen row before the server URL is built.
  std::optional<nlohmann::ordered_json> contentId_;
};

}  // namespace norvane
