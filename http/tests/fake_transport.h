// A transport that answers from a list instead of the network and keeps
// every request and option it was handed.
#pragma once

#include <deque>
#include <vector>

#include "http/client.h"

namespace tamrel::http::testsupport {

class ListTransport : public Transport {
 public:
  void Add(int status, std::vector<Header> headers = {}, std::string body = "") {
    Response response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    replies_.push_back(std::move(response));
  }
  void AddRedirect(int status, std::string location) { Add(status, {{"Location", std::move(location)}}); }

  base::Result<Response> RoundTrip(const Request& request, const RoundTripOptions& hop) override {
    requests.push_back(request);
    options.push_back(hop);
    if (replies_.empty()) return base::Fail(base::NewError("list transport: no reply left"));
    Response response = std::move(replies_.front());
    replies_.pop_front();
    return response;
  }

  std::vector<Request> requests;
  std::vector<RoundTripOptions> options;

 private:
  std::deque<Response> replies_;
};

}  // namespace tamrel::http::testsupport
