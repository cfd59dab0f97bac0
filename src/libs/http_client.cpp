/*
 * Sends HTTPS requests through libcurl and holds the process-wide transport that tests can swap.
 * send builds a fresh easy handle per request, loads method, URL, headers and body, applies
 * timeouts, a reply-size cap and the TLS trust of HttpSettings, performs the transfer and returns
 * status and body. Failures become Error messages that show the URL without its query. httpClient
 * hands out the current transport, which ScopedHttpClient replaces and later restores.
 */
#include "libs/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <utility>
#include <memory>

#include "libs/errors.hpp"

namespace norvane {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

void ensureGlobalInit() {
  // The static runs curl_global_init once; a failing code is kept and thrown again on every later
  // call.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw Error(fmt::format("HTTP client: {}", curl_easy_strerror(code)));
}

struct BodySink {
  std::string* body;
  std::uint64_t limit;
  bool overflowed = false;
};

// A reply without a declared length is only known to be too long once it is.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  // Returning fewer bytes than offered makes libcurl abort the transfer; overflowed lets send
  // report the limit rather than a write error.
  if (sink->body->size() + size * count > sink->limit) {
    sink->overflowed = true;
    return 0;
  }
  sink->body->append(data, size * count);
  return size * count;
}

std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1024 * 1024;
  // 67108864 gives "64 MiB"; 1000 gives "1000 bytes".
  return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

CurlList headerList(const HttpRequest& request) {
  CurlList list;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // On failure curl_slist_append returns null and leaves the old list intact; release then reset
    // keeps exactly one owner of the growing list.
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) throw Error("HTTP client: out of memory");
    static_cast<void>(list.release());
    list.reset(extended);
  }
  return list;
}

template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
  CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) {
    throw Error(fmt::format("HTTP client option {}: {}", static_cast<int>(option),
                            curl_easy_strerror(code)));
  }
}

void applyTrust(CURL* handle, const HttpSettings& settings) {
  if (!settings.caFile.empty()) {
    setOption(handle, CURLOPT_CAINFO, settings.caFile.c_str());
    // Debian's libcurl also trusts /etc/ssl/certs unless the CA path is cleared.
    setOption(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  // Peer verification is always on; only the host-name check follows the settings (2 checks, 0
  // skips).
  setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(handle, CURLOPT_SSL_VERIFYHOST, settings.verifyHostName ? 2L : 0L);
  if (!settings.basicUser.empty()) {
    setOption(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    setOption(handle, CURLOPT_USERNAME, settings.basicUser.c_str());
    setOption(handle, CURLOPT_PASSWORD, settings.basicPassword.c_str());
  }
}

// The query of a request may carry a secret; messages show the URL without it.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

nlohmann::ordered_json HttpReply::json() const {
  try {
    return nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::parse_error& error) {
    std::string whose = url.empty() ? "The reply" : fmt::format("The reply of {}", url);
    throw Error(fmt::format("{} is not valid JSON (HTTP status {}): {}", whose, status,
                            error.what()));
  }
}

HttpReply CurlHttpClient::send(const HttpRequest& request, const HttpSettings& settings) {
  ensureGlobalInit();
  CurlHandle handle(curl_easy_init());
  if (!handle) throw Error("HTTP client: cannot create a request");
  CURL* curl = handle.get();
  CurlList headers = headerList(request);
  HttpReply reply;
  reply.url = withoutQuery(request.url);

  setOption(curl, CURLOPT_URL, request.url.c_str());
  setOption(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  setOption(curl, CURLOPT_HTTPHEADER, headers.get());
  // Only a bodiless GET uses HTTPGET; anything else sends the body as POST fields while
  // CUSTOMREQUEST keeps the method name.
  if (request.body.empty() && request.method == "GET") {
    setOption(curl, CURLOPT_HTTPGET, 1L);
  } else {
    setOption(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // Any other URL scheme fails the transfer.
  setOption(curl, CURLOPT_PROTOCOLS_STR, "https");
  setOption(curl, CURLOPT_NOSIGNAL, 1L);
  setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  setOption(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeout.count()));
  BodySink sink{&reply.body, settings.maxReplyBytes};
  setOption(curl, CURLOPT_WRITEFUNCTION, appendBody);
  setOption(curl, CURLOPT_WRITEDATA, &sink);
  // Stops early when the server declares a larger length; replies without a length are caught by
  // appendBody.
  setOption(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxReplyBytes));
  applyTrust(curl, settings);

  char reason[CURL_ERROR_SIZE] = {};
  setOption(curl, CURLOPT_ERRORBUFFER, reason);
  CURLcode code = curl_easy_perform(curl);
  // The size check comes first so an abort by appendBody reports the limit, not libcurl's write
  // error.
  if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) {
    throw Error(fmt::format("Request to {} failed: the reply is larger than the limit of {}",
                            withoutQuery(request.url), sizeText(settings.maxReplyBytes)));
  }
  if (code != CURLE_OK) {
    throw Error(fmt::format("Request to {} failed: {}", withoutQuery(request.url),
                            reason[0] != '\0' ? reason : curl_easy_strerror(code)));
  }
  // Any HTTP status, 4xx and 5xx included, is returned rather than thrown.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

namespace {

HttpClient*& currentClient() {
  static CurlHttpClient curl;
  static HttpClient* current = &curl;
  return current;
}

}  // namespace

HttpClient& httpClient() { return *currentClient(); }

ScopedHttpClient::ScopedHttpClient(HttpClient& replacement)
    : previous_(std::exchange(currentClient(), &replacement)) {}

ScopedHttpClient::~ScopedHttpClient() { currentClient() = previous_; }

std::string percentEncode(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : value) {
    // The unreserved set of RFC 3986; "a b/é" becomes "a%20b%2F%C3%A9", one %XX per UTF-8 byte.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += HEX[c >> 4];
      encoded += HEX[c & 0x0F];
    }
  }
  return encoded;
}

HttpSettings defaultHttpSettings() {
  HttpSettings settings;
  // An empty SSL_CERT_FILE counts as unset.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    settings.caFile = bundle;
  }
  return settings;
}

}  // namespace norvane
