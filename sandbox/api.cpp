/*
 * Serves the sandbox's REST API. answer checks the application key, then route matches method and
 * path against a fixed table, resolves the bearer's account when the route demands it and calls
 * the handler through a member pointer. Handlers work only on the shared ApiState, whose device
 * store is the one part they change. Refusals are thrown as ApiError and answer turns them into a
 * JSON body with errorCode and errorMessage, while any other exception becomes a 500. Sign-in and
 * the bundle download need no bearer; the bundle is authorised by a device secret instead.
 */
#include "api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "bundle.hpp"
#include "errors.hpp"

namespace norvane::sandbox {
namespace {

// The query keys of each server filter, all of them required.
const std::map<int, std::vector<std::string>>& filterKeys() {
  // checkQuery also refuses any key outside a filter's set, so extra parameters fail just as
  // missing ones do.
  static const std::map<int, std::vector<std::string>> keys = {
      {71, {"filter_protocol", "filter_country", "filter_user_plans_id"}},
      {72, {"filter_protocol", "filter_user_plans_id", "filter_content_id"}},
      {73,
       {"filter_protocol", "filter_user_plans_id", "filter_user_id", "filter_user_latitude",
        "filter_user_longitude"}},
      {74,
       {"filter_protocol", "filter_country", "filter_user_id", "filter_user_latitude",
        "filter_user_longitude"}},
      {75,
       {"filter_protocol", "filter_user_plans_id", "filter_user_latitude",
        "filter_user_longitude"}},
      {76, {"filter_protocol", "filter_user_plans_id"}},
  };
  return keys;
}

[[noreturn]] void badRequest(const std::string& message) {
  throw ApiError(400, ErrorCode::kBadRequest, message);
}

void checkQuery(const std::map<std::string, std::string>& query,
                const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    // Missing keys are reported before unexpected ones, and only the first offender in map order
    // is named.
    if (!query.contains(key)) badRequest("Missing query parameter " + key);
  }
  for (const auto& [key, value] : query) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      badRequest("Unexpected query parameter " + key);
    }
  }
}

// The client writes an absent value as None.
std::optional<std::string> optionalValue(const std::string& value) {
  // Only the exact text None counts as absent; "none" stays a country value.
  if (value == "None") return std::nullopt;
  return value;
}

Json parseBody(const std::string& body) {
  try {
    // Invalid JSON and valid JSON that is not an object, such as an array, both fall through to
    // the same 400.
    Json json = Json::parse(body);
    if (json.is_object()) return json;
  } catch (const Json::parse_error&) {
  }
  badRequest("The request body must be a JSON object");
}

ApiReply jsonReply(const Json& json, int status = 200) {
  // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing, so text echoed from a
  // request can still be sent as a reply.
  return {status, json.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json"};
}

}  // namespace

std::string ApiRequest::header(const std::string& lowerName) const {
  auto found = headers.find(lowerName);
  // An absent header reads as an empty string.
  return found == headers.end() ? std::string() : found->second;
}

ApiReply errorReply(int status, int code, const std::string& message) {
  return jsonReply({{"errorCode", code}, {"errorMessage", message}}, status);
}

Api::Api(ApiState state) : state_(state) {
  // route takes the first entry whose method matches and whose pattern matches the whole path, so
  // "/my/devices" does not catch "/my/devices/x".
  routes_ = {
      {"POST", std::regex("/my/account/jwt"), false, &Api::signIn},
      {"GET", std::regex("/my/account"), true, &Api::account},
      {"GET", std::regex("/my/devices"), true, &Api::listDevices},
      {"POST", std::regex("/my/devices"), true, &Api::createDevice},
      {"DELETE", std::regex("/my/devices/([^/]+)"), true, &Api::deleteDevice},
      {"GET", std::regex("/my/servers/groups"), true, &Api::groups},
      {"GET", std::regex("/my/servers/groups/([^/]+)/configs/([^/]+)/configuration\\.zip"), false,
       &Api::bundle},
      {"GET", std::regex("/my/servers/filters/([0-9]{1,6})"), true, &Api::filter},
      {"GET", std::regex("/my/servers/([^/]+)/configs"), true, &Api::configurations},
  };
}

ApiReply Api::answer(const ApiRequest& request) const {
  try {
    // The key is checked before routing, so an unknown path sent with a wrong key gets a 401, not
    // a 404.
    checkAppKey(request);
    return route(request);
  } catch (const ApiError& error) {
    return errorReply(error.status(), error.code(), error.what());
  } catch (const std::exception& error) {
    // Any other exception becomes a 500 with the internal error code and the exception's own
    // message.
    return errorReply(500, static_cast<int>(ErrorCode::kInternal), error.what());
  }
}

ApiReply Api::route(const ApiRequest& request) const {
  std::smatch match;
  for (const Route& candidate : routes_) {
    if (request.method != candidate.method) continue;
    if (!std::regex_match(request.path, match, candidate.pattern)) continue;
    // The bearer is resolved only after a route matches, so a wrong method or path answers 404
    // even without a token; once a route matches, no later route is tried.
    const Account* account = candidate.needsBearer ? &bearerAccount(request) : nullptr;
    return (this->*candidate.handler)(request, match, account);
  }
  throw ApiError(404, ErrorCode::kNotFound,
                 fmt::format("No such endpoint: {} {}", request.method, request.path));
}

void Api::checkAppKey(const ApiRequest& request) const {
  if (request.header("x-app-key") != state_.options.appKey) {
    throw ApiError(401, ErrorCode::kAppKeyRefused, "Invalid application key");
  }
}

const Account& Api::bearerAccount(const ApiRequest& request) const {
  std::string authorization = request.header("authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme is compared without regard to case and must be followed by at least one character,
  // so "bearer x" passes and a bare "Bearer " fails.
  if (authorization.size() <= kScheme.size() ||
      !std::equal(
          kScheme.begin(), kScheme.end(), authorization.begin(),
          [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
    throw ApiError(401, ErrorCode::kBearerMissing, "Authorization bearer token required");
  }
  // The signer checks the token against the request's time, and the sub claim must equal an
  // account id written in decimal, e.g. "7315520".
  Json claims = state_.signer.verify(authorization.substr(kScheme.size()), request.now);
  for (const Account& candidate : state_.accounts) {
    if (claims.value("sub", "") == std::to_string(candidate.id)) return candidate;
  }
  throw ApiError(401, ErrorCode::kTokenInvalid, "Invalid token: unknown account");
}

ApiReply Api::signIn(const ApiRequest& request, const std::smatch&, const Account*) const {
  Json body = parseBody(request.body);
  if (!body.contains("userName") || !body["userName"].is_string() || !body.contains("password") ||
      !body["password"].is_string()) {
    badRequest("userName and password are required");
  }
  for (const Account& candidate : state_.accounts) {
    // The first account whose name and password both match gets a token signed for the request's
    // time with the configured lifetime.
    if (candidate.userName == body["userName"] && candidate.password == body["password"]) {
      return jsonReply({{"jwt", state_.signer.issue(candidate.id, candidate.userName, request.now,
                                                    state_.options.tokenLifetime)}});
    }
  }
  throw ApiError(401, ErrorCode::kWrongCredentials, "Wrong user name or password");
}

ApiReply Api::account(const ApiRequest&, const std::smatch&, const Account* account) const {
  return jsonReply(account->profile());
}

ApiReply Api::listDevices(const ApiRequest&, const std::smatch&, const Account* account) const {
  return jsonReply(state_.devices.list(account->id));
}

ApiReply Api::createDevice(const ApiRequest& request, const std::smatch&,
                           const Account* account) const {
  Json body = parseBody(request.body);
  std::string machineName;
  // machineName is optional, and when it is missing an empty name goes to the store.
  if (body.contains("machineName")) {
    if (!body["machineName"].is_string()) badRequest("machineName must be a string");
    machineName = body["machineName"].get<std::string>();
  }
  return jsonReply(state_.devices.create(account->id, machineName), 201);
}

ApiReply Api::deleteDevice(const ApiRequest&, const std::smatch& match,
                           const Account* account) const {
  // match[1] is the device id captured from the path, and the reply is whatever the store returns
  // for the removal.
  return jsonReply(state_.devices.remove(account->id, match[1].str()));
}

ApiReply Api::groups(const ApiRequest& request, const std::smatch&, const Account*) const {
  auto code = request.query.find("countryCode");
  // With no countryCode every group is listed; a given code goes to the catalogue, which compares
  // it without regard to case.
  return jsonReply(state_.catalogue.groups(
      code == request.query.end() ? std::nullopt : std::optional<std::string>(code->second)));
}

// The download carries no bearer: the device's secret, in the query and in X-DEVICE-SECRET,
// authorises it. X-DEVICE-ID is recorded but not checked.
ApiReply Api::bundle(const ApiRequest& request, const std::smatch& match, const Account*) const {
  auto secret = request.query.find("secret");
  std::optional<Device> device;
  if (secret != request.query.end()) device = state_.devices.findBySecret(secret->second);
  // A missing secret parameter and an unknown secret both give this 403, so secret is dereferenced
  // below only after a device was found.
  if (!device) throw ApiError(403, ErrorCode::kDeviceRefused, "Unknown device secret");
  if (request.header("x-device-secret") != secret->second) {
    throw ApiError(403, ErrorCode::kDeviceRefused, "X-DEVICE-SECRET does not match the secret");
  }
  // The group and config ids are judged only after the device, so a bad secret is refused before
  // the path is looked at.
  if (!state_.catalogue.hasGroupConfig(match[1].str(), match[2].str())) {
    throw ApiError(404, ErrorCode::kNotFound, "No such server group configuration");
  }
  // Each download issues a fresh client certificate tied to the device's token.
  Credential client =
      state_.authority.issueClient(device->token, state_.options.clientCertificateDays);
  // The key is packed with mode 0600 and the certificates with 0644; these become the members'
  // Unix permissions.
  std::string zip = makeZip({{"ca.crt", state_.authority.certificatePem(), 0644},
                             {"client.crt", client.certificatePem(), 0644},
                             {"client.key", client.keyPem(), 0600}});
  return {200, zip, "application/zip"};
}

ApiReply Api::configurations(const ApiRequest&, const std::smatch& match, const Account*) const {
  return jsonReply(state_.catalogue.configurations(match[1].str()));
}

ApiReply Api::filter(const ApiRequest& request, const std::smatch& match, const Account*) const {
  // The route allows at most six digits, so stoi cannot overflow here.
  const int number = std::stoi(match[1].str());
  auto keys = filterKeys().find(number);
  if (keys == filterKeys().end()) {
    throw ApiError(404, ErrorCode::kNotFound, fmt::format("No such filter: {}", number));
  }
  // After checkQuery every key read below is known to be present, so at() cannot throw.
  checkQuery(request.query, keys->second);
  const std::string& protocol = request.query.at("filter_protocol");
  const Catalogue& catalogue = state_.catalogue;
  // 71 and 74 list torrent and traffic servers, 73 and 75 count traffic and torrent servers per
  // country, 72 lists the streaming servers for one content and 76 lists the streaming services; a
  // country of None means no country filter.
  switch (number) {
    case 71:
      return jsonReply(
          catalogue.servers(kTorrent, protocol, optionalValue(request.query.at("filter_country"))));
    case 72:
      return jsonReply(catalogue.streamingServers(protocol, request.query.at("filter_content_id")));
    case 73:
      return jsonReply(catalogue.countries(kTraffic, protocol));
    case 74:
      return jsonReply(
          catalogue.servers(kTraffic, protocol, optionalValue(request.query.at("filter_country"))));
    case 75:
      return jsonReply(catalogue.countries(kTorrent, protocol));
    // Only 76 can reach here, because filterKeys holds no other number.
    default:
      return jsonReply(catalogue.streamingServices(protocol));
  }
}

}  // namespace norvane::sandbox
