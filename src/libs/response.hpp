#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/config.hpp"

namespace norvane {

/// The outcome of the last request: its status and its parsed body.
class Response : public Config {
 public:
  Response& setResponseCode(long responseCode);
  long getResponseCode() const { return responseCode_; }
  Response& setResponse(std::optional<nlohmann::ordered_json> response);
  const std::optional<nlohmann::ordered_json>& getResponse() const { return response_; }
  void initializeResponse();

 private:
  long responseCode_ = 200;
  std::optional<nlohmann::ordered_json> response_;
};

}  // namespace norvane
