#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvane {

/// A reply as received: status, body bytes, and the body parsed as JSON on demand.
struct HttpReply {
  long status = 0;
  std::string body;
  /// The URL asked, without its query (which may hold a secret); empty when unknown.
  std::string url;

  /// Parses the body as UTF-8 JSON; raises with the parser's message when it is not JSON.
  nlohmann::ordered_json json() const;
};

/// One request, complete: nothing is carried over from an earlier one.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// How the TLS peer is trusted and how long a request may take.
struct HttpSettings {
  /// CA bundle that is the only trust anchor; empty: the system's store.
  std::string caFile;
  bool verifyHostName = true;
  /// HTTP Basic credentials; none when the user is empty.
  std::string basicUser;
  std::string basicPassword;
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds totalTimeout = std::chrono::seconds(60);
  /// A reply is held whole in memory: a longer one ends the request with an error.
  std::uint64_t maxReplyBytes = std::uint64_t{64} * 1024 * 1024;
};

/// The transport of every HTTPS request.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Raises an error carrying the transport's reason when no reply arrives.
  virtual HttpReply send(const HttpRequest& request, const HttpSettings& settings) = 0;
};

/// HttpClient over libcurl.
class CurlHttpClient : public HttpClient {
 public:
  HttpReply send(const HttpRequest& request, const HttpSettings& settings) override;
};

/// The transport of this process: libcurl unless a test replaced it.
HttpClient& httpClient();

/// Replaces the process's transport for the lifetime of the object (tests only).
class ScopedHttpClient {
 public:
  explicit ScopedHttpClient(HttpClient& replacement);
  ~ScopedHttpClient();
  ScopedHttpClient(const ScopedHttpClient&) = delete;
  ScopedHttpClient& operator=(const ScopedHttpClient&) = delete;

 private:
  HttpClient* previous_;
};

/// Percent-encodes everything but unreserved characters, for values put into paths and queries.
std::string percentEncode(std::string_view value);

/// The settings of REST requests: the CA bundle named by SSL_CERT_FILE when it is set.
HttpSettings defaultHttpSettings();

}  // namespace norvane
