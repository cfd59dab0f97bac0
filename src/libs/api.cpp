/*
 * Sends one REST request at a time. The setters fill the URL, headers, JSON body and download
 * flag. doGet, doPost or doDelete checks for a base URL, sends a copy of these, and records the
 * status and, outside download mode, the JSON reply. initializeApi then resets everything except
 * the environment and bearer, so every request must set its URL and body again.
 */
#include "libs/api.hpp"

#include <fmt/format.h>

#include <iostream>

#include "configs/api.hpp"
#include "libs/errors.hpp"
#include "libs/registry.hpp"

namespace norvane {
namespace {

constexpr const char* USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/69.0.3497.100 Safari/537.36";

void setHeader(Api::Headers& headers, const std::string& name, std::string value) {
  // Names match exactly, so a header that differs only in case is added beside the existing one.
  for (auto& [existing, current] : headers) {
    if (existing == name) {
      current = std::move(value);
      return;
    }
  }
  headers.emplace_back(name, std::move(value));
}

const std::string& baseUrl(const std::string& environment) {
  static const std::string none;
  const auto& urls = ApiConfiguration::API_URL();
  auto found = urls.find(environment);
  // An unknown environment yields empty text, which requireBaseUrl treats as unconfigured.
  return found == urls.end() ? none : found->second;
}

}  // namespace

Api::Api() {
  environment_ = Registry::getText("ENV").value_or(std::string(ApiConfiguration::DEFAULT_ENVIRONMENT));
  initializeApi();
}

Api& Api::setEnvironment(std::string environment) {
  environment_ = std::move(environment);
  return *this;
}

Api& Api::setUrl(const std::string& path) {
  // The base URL is read at this point, so setEnvironment has to come before setUrl to take
  // effect.
  if (!path.empty()) url_ = baseUrl(environment_) + path;
  return *this;
}

Api& Api::setBearer(const std::string& bearer) {
  if (bearer.empty()) throw Error("Authentication Error: Bearer not provided!");
  bearer_ = bearer;
  return *this;
}

Api& Api::setHeaders(const nlohmann::ordered_json& headers) {
  for (const auto& [name, value] : headers.items()) setHeader(headers_, name, textForm(value));
  return *this;
}

Api& Api::setJson(const nlohmann::ordered_json& data) {
  // Only top-level members are replaced; a nested object is overwritten whole, not merged.
  for (const auto& [name, value] : data.items()) body_[name] = value;
  return *this;
}

Api& Api::enableDownload() {
  download_ = true;
  return *this;
}

HttpReply Api::doGet() { return doRequest("GET"); }
HttpReply Api::doPost() { return doRequest("POST"); }
HttpReply Api::doDelete() { return doRequest("DELETE"); }

void Api::initializeApi() {
  url_.clear();
  headers_ = {{"Content-Type", "application/json"},
              {"x-app-key", ApiConfiguration::API_KEY()},
              {"User-Agent", USER_AGENT}};
  body_ = nlohmann::ordered_json::object();
  download_ = false;
}

std::string Api::textForm(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

HttpReply Api::doRequest(const std::string& method) {
  requireBaseUrl();
  HttpRequest request{method, url_, headers_, body_.dump()};
  initializeResponse();
  // The bearer goes onto the request copy only, so headers_ never gains an Authorization header,
  // and downloads are sent without one.
  if (isBearerSet() && !download_) request.headers.emplace_back("Authorization", "Bearer " + bearer_);
  HttpReply reply = httpClient().send(request, defaultHttpSettings());
  setResponseCode(reply.status);
  // In download mode the reply body is not parsed into the stored response.
  if (!download_) setResponse(reply.json());
  initializeApi();
  return reply;
}

void Api::requireBaseUrl() const {
  if (!baseUrl(environment_).empty()) return;
  // Standard output is flushed first so that the message follows what was already printed.
  std::cout.flush();
  std::cerr << fmt::format(
      "No API URL is configured for the environment \"{}\": set NORVANE_API_URL or api_url in "
      "section [deployment] of {}.\n",
      environment_, ApiConfiguration::settingsPath());
  throw Exit{1};
}

void Api::reportFailure(const std::string& what) const {
  const auto& body = getResponse();
  auto member = [&body](const char* name) -> std::string {
    if (!body || !body->is_object() || !body->contains(name)) return {};
    return textForm((*body)[name]);
  };
  // Example: status 404 with a body holding only errorMessage prints code 404 and that message; a
  // body with errorCode shows that code instead.
  std::string code = member("errorCode");
  std::string message = member("errorMessage");
  std::cout << fmt::format("{}, the error code returned is {}.\n",
                           what, code.empty() ? std::to_string(getResponseCode()) : code)
            << (message.empty() ? "No error message was given." : message) << '\n';
  throw Exit{1};
}

}  // namespace norvane
