#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvane::sandbox {

using Json = nlohmann::ordered_json;

/// An API request as it arrived: method, path with query, headers and raw body.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  Json toJson() const;
};

/// Every API request received since the start or the last reset.
class RequestLog {
 public:
  void add(RecordedRequest request);
  Json toJson() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

enum class FailureKind { kJson, kHtml, kEmpty, kEmptyList, kHang, kHuge, kCut };

/// A canned reply that replaces the normal answer of the requests it matches.
struct FailureSwitch {
  std::optional<std::string> method;  // absent: any method
  std::string path;  // exact; a final "*" makes it a prefix; with a "?" it covers the query
  FailureKind kind = FailureKind::kJson;
  int status = 500;
  std::optional<std::string> body;
  Json errorCode;
  std::string errorMessage;
  int times = 0;  // 0: until reset
  int seconds = 600;
  std::uint64_t bytes = kHugeBytes;  // kHuge: the size of the body
  bool chunked = false;              // kHuge: sent without a Content-Length

  static constexpr std::uint64_t kHugeBytes = std::uint64_t{100} * 1024 * 1024;

  /// Reads the body of POST /__sandbox/fail; raises ApiError 400 naming the bad member.
  static FailureSwitch fromJson(const Json& json);
  Json toJson() const;
  bool matches(const std::string& requestMethod, const std::string& target) const;
};

/// The reply a switch gives (for kCut the whole reply, of which half is sent; not used for
/// kHang and kHuge).
struct CannedReply {
  int status = 200;
  std::string body;
  std::string contentType;
};

CannedReply cannedReply(const FailureSwitch& failure);

/// Bytes `offset` to `offset + length` of the body of a kHuge switch of `size` bytes: one JSON
/// text, a string of "a"s.
std::string hugeBodyPart(std::uint64_t size, std::uint64_t offset, std::size_t length);

/// The failure switches in force; the switch added last wins.
class FailureSwitches {
 public:
  Json add(FailureSwitch failure);
  /// The switch for the request, counting one use of it; a switch used up is dropped.
  std::optional<FailureSwitch> take(const std::string& method, const std::string& target);
  void clear();

 private:
  std::mutex mutex_;
  std::vector<FailureSwitch> switches_;
};

/// Requests held without a reply until they are released, time out, or the sandbox stops.
class HeldRequests {
 public:
  /// Blocks for at most `seconds`; returns at once once the sandbox is stopping.
  void hold(int seconds);
  void releaseAll();
  /// Releases every held request and refuses to hold new ones.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace norvane::sandbox
