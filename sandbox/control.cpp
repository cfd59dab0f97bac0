/*
 * Parses, stores and applies the sandbox's control features: a log of received API requests,
 * failure switches that replace matching replies, and requests held open on demand.
 * FailureSwitch::fromJson checks a switch body against a fixed member list and a kind table and
 * fills defaults from the kind; FailureSwitches keeps switches in insertion order, and take picks
 * the newest match and counts its use. cannedReply and hugeBodyPart build what a switch answers
 * with, while HeldRequests parks requests on a condition variable until a release, a timeout or a
 * stop. RequestLog, FailureSwitches and HeldRequests each guard their state with their own mutex.
 */
#include "control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include "errors.hpp"
#include "jwt.hpp"

namespace norvane::sandbox {
namespace {

struct KindName {
  FailureKind kind;
  const char* name;
  int defaultStatus;
};

// Maps each kind's JSON name to its enum value and the status used when "status" is absent; hang's
// 0 is never sent because a hang sends no reply.
constexpr std::array<KindName, 7> kKinds = {{{FailureKind::kJson, "json", 500},
                                             {FailureKind::kHtml, "html", 502},
                                             {FailureKind::kEmpty, "empty", 200},
                                             {FailureKind::kEmptyList, "emptylist", 200},
                                             {FailureKind::kHang, "hang", 0},
                                             {FailureKind::kHuge, "huge", 200},
                                             {FailureKind::kCut, "cut", 200}}};

// The only members a switch body may have; any other key is refused.
constexpr std::array<const char*, 12> kMembers = {
    "method",    "path",         "kind",  "status",  "body",  "bodyBase64",
    "errorCode", "errorMessage", "times", "seconds", "bytes", "chunked"};

// Sizes up to 1 TiB: a client must give up long before.
constexpr long long kMaxHugeBytes = 1LL << 40;

[[noreturn]] void refuse(const std::string& why) {
  throw ApiError(400, ErrorCode::kBadRequest, "Bad failure switch: " + why);
}

const KindName& kindNamed(const std::string& name) {
  for (const KindName& entry : kKinds) {
    if (name == entry.name) return entry;
  }
  refuse(fmt::format("unknown kind \"{}\"", name));
}

// Every FailureKind value appears in kKinds, so the search always finds an entry and dereferencing
// its result is well defined.
const KindName& kindOf(FailureKind kind) {
  return *std::find_if(kKinds.begin(), kKinds.end(),
                       [&](const KindName& k) { return k.kind == kind; });
}

// Callers first check the member exists, except "path", which checkMembers already requires.
std::string stringMember(const Json& json, const char* name) {
  if (!json[name].is_string()) refuse(fmt::format("\"{}\" must be a string", name));
  return json[name].get<std::string>();
}

int integerMember(const Json& json, const char* name, int low, int high) {
  const Json& value = json[name];
  // The range is checked on the long long value before narrowing to int, so an out-of-range number
  // is refused instead of wrapping.
  if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high) {
    refuse(fmt::format("\"{}\" must be a whole number from {} to {}", name, low, high));
  }
  return value.get<int>();
}

// Standard base64 (the output of base64(1)); line breaks are allowed.
std::string decodeBase64(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == '+') {
      digits += '-';
    } else if (c == '/') {
      digits += '_';
    } else if (c != '=' && c != '\n' && c != '\r') {
      digits += c;
    }
  }
  try {
    return base64UrlDecode(digits);
  } catch (const std::invalid_argument&) {
    refuse("\"bodyBase64\" must be base64");
  }
}

std::uint64_t byteCount(const Json& json) {
  const Json& value = json["bytes"];
  // At least 2 bytes because the body is a JSON string whose first and last bytes are quotes: 2
  // bytes give "".
  if (!value.is_number_integer() || value.get<long long>() < 2 ||
      value.get<long long>() > kMaxHugeBytes) {
    refuse(fmt::format("\"bytes\" must be a whole number from 2 to {}", kMaxHugeBytes));
  }
  return value.get<std::uint64_t>();
}

void checkMembers(const Json& json) {
  if (!json.is_object()) refuse("the body must be a JSON object");
  for (const auto& item : json.items()) {
    if (std::find(kMembers.begin(), kMembers.end(), item.key()) == kMembers.end()) {
      refuse(fmt::format("unknown member \"{}\"", item.key()));
    }
  }
  if (!json.contains("path")) refuse("\"path\" is required");
}

// The char is cast to unsigned char first because toupper is undefined for negative values.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

// An error page in the style of a proxy; for 502 both title and heading read "502 Bad Gateway".
std::string htmlPage(int status) {
  std::string title = fmt::format("{} {}", status, reasonPhrase(status));
  return fmt::format(
      "<html>\r\n<head><title>{0}</title></head>\r\n<body>\r\n<center><h1>{0}</h1></center>\r\n"
      "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
      title);
}

}  // namespace

Json RecordedRequest::toJson() const {
  Json headerList = Json::array();
  // Headers become an array of [name, value] pairs, which keeps their order and any repeated
  // names.
  for (const auto& [name, value] : headers) headerList.push_back({name, value});
  return {{"method", method}, {"path", target}, {"headers", headerList}, {"body", body}};
}

void RequestLog::add(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

Json RequestLog::toJson() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const RecordedRequest& request : requests_) list.push_back(request.toJson());
  return list;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

FailureSwitch FailureSwitch::fromJson(const Json& json) {
  checkMembers(json);
  FailureSwitch failure;
  failure.path = stringMember(json, "path");
  if (failure.path.empty()) refuse("\"path\" must not be empty");
  // The method is stored upper-cased, so "get" matches a GET request; matches compares exactly.
  if (json.contains("method")) failure.method = upper(stringMember(json, "method"));
  // Without "kind" the switch answers with a JSON error, and the status defaults to that kind's
  // entry in kKinds.
  const KindName& kind = kindNamed(json.contains("kind") ? stringMember(json, "kind") : "json");
  failure.kind = kind.kind;
  failure.status =
      json.contains("status") ? integerMember(json, "status", 100, 599) : kind.defaultStatus;
  if (json.contains("body") && json.contains("bodyBase64")) {
    refuse("\"body\" and \"bodyBase64\" exclude each other");
  }
  if (json.contains("body")) {
    const Json& body = json["body"];
    // A string body is sent verbatim; any other JSON value is sent as its serialised text.
    failure.body = body.is_string() ? body.get<std::string>() : body.dump();
  }
  if (json.contains("bodyBase64")) failure.body = decodeBase64(stringMember(json, "bodyBase64"));
  // "bytes" and "chunked" are accepted for any kind, though only the huge kind uses them.
  if (json.contains("bytes")) failure.bytes = byteCount(json);
  if (json.contains("chunked")) {
    if (!json["chunked"].is_boolean()) refuse("\"chunked\" must be true or false");
    failure.chunked = json["chunked"].get<bool>();
  }
  // Without "errorCode" the error object carries the HTTP status as its code, for example 500.
  failure.errorCode = json.contains("errorCode") ? json["errorCode"] : Json(failure.status);
  failure.errorMessage =
      json.contains("errorMessage") ? stringMember(json, "errorMessage") : "Injected failure";
  if (json.contains("times")) failure.times = integerMember(json, "times", 0, 1000000);
  if (json.contains("seconds")) failure.seconds = integerMember(json, "seconds", 1, 86400);
  return failure;
}

// Echoes only the members that matter for the kind; for reply kinds "body" shows the effective
// reply, defaults included.
Json FailureSwitch::toJson() const {
  Json json = {
      {"method", method ? Json(*method) : Json()}, {"path", path}, {"kind", kindOf(kind).name}};
  if (kind == FailureKind::kHang) {
    json["seconds"] = seconds;
  } else if (kind == FailureKind::kHuge) {
    json["status"] = status;
    json["bytes"] = bytes;
    json["chunked"] = chunked;
  } else {
    json["status"] = status;
    json["body"] = cannedReply(*this).body;
  }
  json["times"] = times;
  return json;
}

bool FailureSwitch::matches(const std::string& requestMethod, const std::string& target) const {
  if (method && *method != requestMethod) return false;
  std::string subject = target;
  // Without a "?" in the switch path the query is ignored: "/v1/servers*" matches
  // "/v1/servers/list?x=1" via the subject "/v1/servers/list".
  if (path.find('?') == std::string::npos) subject = target.substr(0, target.find('?'));
  if (!path.empty() && path.back() == '*') {
    return subject.starts_with(std::string_view(path).substr(0, path.size() - 1));
  }
  return subject == path;
}

CannedReply cannedReply(const FailureSwitch& failure) {
  switch (failure.kind) {
    case FailureKind::kHtml:
      // The empty and emptylist kinds ignore any given body; JSON, cut and other kinds send the
      // given body or else an error object of errorCode and errorMessage.
      return {failure.status, failure.body.value_or(htmlPage(failure.status)), "text/html"};
    case FailureKind::kEmpty:
      return {failure.status, "", "application/json"};
    case FailureKind::kEmptyList:
      return {failure.status, "[]", "application/json"};
    default:
      break;
  }
  Json error = {{"errorCode", failure.errorCode}, {"errorMessage", failure.errorMessage}};
  return {failure.status, failure.body.value_or(error.dump()), "application/json"};
}

// Bytes of the text "aaa…", quote included: for size 5 the whole body is "aaa" in quotes, offset 0
// length 2 gives a quote then "a", offset 3 length 2 gives "a" then a quote.
std::string hugeBodyPart(std::uint64_t size, std::uint64_t offset, std::size_t length) {
  std::string part(length, 'a');
  if (offset == 0 && length > 0) part.front() = '"';
  if (offset + length == size && length > 0) part.back() = '"';
  return part;
}

Json FailureSwitches::add(FailureSwitch failure) {
  std::lock_guard lock(mutex_);
  switches_.push_back(std::move(failure));
  return switches_.back().toJson();
}

std::optional<FailureSwitch> FailureSwitches::take(const std::string& method,
                                                   const std::string& target) {
  std::lock_guard lock(mutex_);
  // Searches from the newest switch so a later switch overrides older ones on the same request.
  for (auto it = switches_.rbegin(); it != switches_.rend(); ++it) {
    if (!it->matches(method, target)) continue;
    // The copy is taken before counting down, so the returned switch still shows the uses it had.
    FailureSwitch found = *it;
    // Switches with times 0 are never counted down and stay until clear; with times 2 the second
    // use reaches 0 and erases it, std::next(it).base() being the same element as it.
    if (it->times > 0 && --it->times == 0) switches_.erase(std::next(it).base());
    return found;
  }
  return std::nullopt;
}

void FailureSwitches::clear() {
  std::lock_guard lock(mutex_);
  switches_.clear();
}

void HeldRequests::hold(int seconds) {
  std::unique_lock lock(mutex_);
  // The current generation is recorded so that only a releaseAll after this point ends the wait;
  // the predicate also absorbs spurious wakeups and returns at once when stopping_ is already set.
  const std::uint64_t generation = generation_;
  released_.wait_for(lock, std::chrono::seconds(seconds),
                     [&] { return stopping_ || generation_ != generation; });
}

void HeldRequests::releaseAll() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  // Notifying after the lock is dropped lets woken waiters take the mutex without contending for
  // it.
  released_.notify_all();
}

// stopping_ is never reset, so every later hold returns immediately.
void HeldRequests::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
}

}  // namespace norvane::sandbox
