#pragma once

#include <deque>
#include <vector>

#include "libs/http_client.hpp"

namespace norvane {

/// An HttpClient for unit tests: records every request and answers from a queue.
class FakeHttpClient : public HttpClient {
 public:
  /// Queues the reply to the next request; with none queued a request gets 200 and "{}".
  FakeHttpClient& reply(long status, std::string body) {
    replies_.push_back({status, std::move(body), ""});
    return *this;
  }

  HttpReply send(const HttpRequest& request, const HttpSettings&) override {
    requests.push_back(request);
    HttpReply next{200, "{}", ""};
    if (!replies_.empty()) {
      next = replies_.front();
      replies_.pop_front();
    }
    next.url = request.url.substr(0, request.url.find('?'));
    return next;
  }

  std::vector<HttpRequest> requests;

 private:
  std::deque<HttpReply> replies_;
};

}  // namespace norvane
