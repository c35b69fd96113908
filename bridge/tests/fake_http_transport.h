// Test support: an http::Transport that answers from a script instead of the
// network. Replies are given in order, one per exchange; every request is
// recorded so a test can count and inspect what was sent. Safe to use from
// the thread a client runs on while the test thread reads the record.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/client.h"

namespace tamrel::bridge::testsupport {

class FakeHTTPTransport : public http::Transport {
 public:
  // A reply with this status and body.
  static base::Result<http::Response> Reply(int status, std::string body = "") {
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
  }

  // The next exchange gives result (a reply or a transport error).
  void Script(base::Result<http::Response> result) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(result));
  }

  // Once the script is used up, every exchange fails with this error.
  void SetExhaustedError(base::Error err) {
    std::lock_guard lock(mu_);
    exhausted_ = std::move(err);
  }

  base::Result<http::Response> RoundTrip(const http::Request& request,
                                         const http::RoundTripOptions& options) override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    options_.push_back(options);
    if (script_.empty()) return base::Fail(exhausted_);
    auto result = std::move(script_.front());
    script_.pop_front();
    if (result) result->url = request.url;
    return result;
  }

  std::vector<http::Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  std::vector<http::RoundTripOptions> Options() const {
    std::lock_guard lock(mu_);
    return options_;
  }

  std::size_t RequestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  mutable std::mutex mu_;
  std::deque<base::Result<http::Response>> script_;
  base::Error exhausted_ = base::NewError("fake transport: no scripted reply left");
  std::vector<http::Request> requests_;
  std::vector<http::RoundTripOptions> options_;
};

}  // namespace tamrel::bridge::testsupport
