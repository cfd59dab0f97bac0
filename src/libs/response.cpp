/*
 * The setters return the Response for chaining; initializeResponse brings back status 200 and no
 * body.
 */
#include "libs/response.hpp"

namespace norvane {

Response& Response::setResponseCode(long responseCode) {
  responseCode_ = responseCode;
  return *this;
}

Response& Response::setResponse(std::optional<nlohmann::ordered_json> response) {
  response_ = std::move(response);
  return *this;
}

void Response::initializeResponse() {
  responseCode_ = 200;
  response_.reset();
}

}  // namespace norvane
