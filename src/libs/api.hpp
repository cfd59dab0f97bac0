#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/http_client.hpp"
#include "libs/response.hpp"

namespace norvane {

/// One REST request at a time: URL, headers, JSON body and download mode, sent and then reset.
class Api : public Response {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  /// Reads config.ini and takes the environment from the registry key ENV.
  Api();

  Api& setEnvironment(std::string environment);
  const std::string& getEnvironment() const { return environment_; }
  /// Appends `path` to the environment's base URL; an empty path changes nothing.
  Api& setUrl(const std::string& path);
  const std::string& getUrl() const { return url_; }
  Api& setBearer(const std::string& bearer);
  const std::string& getBearer() const { return bearer_; }
  bool isBearerSet() const { return !bearer_.empty(); }
  /// Adds or replaces headers; a value that is not text is stored in its text form.
  Api& setHeaders(const nlohmann::ordered_json& headers);
  const Headers& getHeaders() const { return headers_; }
  /// Adds or replaces members of the JSON body.
  Api& setJson(const nlohmann::ordered_json& data);
  const nlohmann::ordered_json& getJson() const { return body_; }
  Api& enableDownload();
  bool isDownload() const { return download_; }

  HttpReply doGet();
  HttpReply doPost();
  HttpReply doDelete();
  void initializeApi();

  /// The text form of a JSON value: text as it is, anything else as JSON.
  static std::string textForm(const nlohmann::ordered_json& value);

 protected:
  /// Prints the two-line report of a failed request and ends the run with status 1.
  [[noreturn]] void reportFailure(const std::string& what) const;

 private:
  HttpReply doRequest(const std::string& method);
  void requireBaseUrl() const;

  std::string environment_;
  std::string url_;
  std::string bearer_;
  Headers headers_;
  nlohmann::ordered_json body_ = nlohmann::ordered_json::object();
  bool download_ = false;
};

}  // namespace norvane
