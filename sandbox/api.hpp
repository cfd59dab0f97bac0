#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "catalogue.hpp"
#include "certificates.hpp"
#include "devices.hpp"
#include "jwt.hpp"
#include "options.hpp"

namespace norvane::sandbox {

using Json = nlohmann::ordered_json;

/// One API request, its path below the base path and its query values already decoded.
struct ApiRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::int64_t now = 0;

  std::string header(const std::string& lowerName) const;
};

/// A reply of the API.
struct ApiReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

/// What the API handlers share: accounts, devices, catalogue, token signer and CA.
struct ApiState {
  const SandboxOptions& options;
  const std::vector<Account>& accounts;
  DeviceStore& devices;
  const Catalogue& catalogue;
  const TokenSigner& signer;
  const CertificateAuthority& authority;
};

/// The provider's REST API below /v2.
class Api {
 public:
  explicit Api(ApiState state);

  /// Answers a request; every refusal becomes a JSON error body with errorCode and errorMessage.
  ApiReply answer(const ApiRequest& request) const;

 private:
  using Handler = ApiReply (Api::*)(const ApiRequest&, const std::smatch&, const Account*) const;
  struct Route {
    const char* method;
    std::regex pattern;
    bool needsBearer;
    Handler handler;
  };

  ApiReply route(const ApiRequest& request) const;
  void checkAppKey(const ApiRequest& request) const;
  const Account& bearerAccount(const ApiRequest& request) const;

  ApiReply signIn(const ApiRequest& request, const std::smatch&, const Account*) const;
  ApiReply account(const ApiRequest&, const std::smatch&, const Account* account) const;
  ApiReply listDevices(const ApiRequest&, const std::smatch&, const Account* account) const;
  ApiReply createDevice(const ApiRequest& request, const std::smatch&,
                        const Account* account) const;
  ApiReply deleteDevice(const ApiRequest&, const std::smatch& match, const Account* account) const;
  ApiReply groups(const ApiRequest& request, const std::smatch&, const Account*) const;
  ApiReply bundle(const ApiRequest& request, const std::smatch& match, const Account*) const;
  ApiReply configurations(const ApiRequest&, const std::smatch& match, const Account*) const;
  ApiReply filter(const ApiRequest& request, const std::smatch& match, const Account*) const;

  ApiState state_;
  std::vector<Route> routes_;
};

/// A JSON error reply.
ApiReply errorReply(int status, int code, const std::string& message);

}  // namespace norvane::sandbox
