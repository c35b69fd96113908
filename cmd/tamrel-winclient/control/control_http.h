// The HTTP client of every control-plane call: one time limit per request,
// redirects followed only to the origin a call started at, no cookie store,
// a capped reply, and the JSON request bodies and reply envelope the control
// plane speaks.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "http/client.h"

namespace tamrel::winclient {

// Connecting, sending and reading the whole reply of one request.
inline constexpr std::chrono::seconds leaseRequestTimeout{20};
// A chain of requests is followed while it holds fewer than 10.
inline constexpr int controlPlaneMaxRedirects = 9;
// The most of a reply body read; a longer one is cut there and fails to
// decode as an envelope.
inline constexpr std::size_t controlPlaneBodyCap = 4 * 1024 * 1024;

struct ControlPlaneHTTPOptions {
  std::chrono::nanoseconds timeout = leaseRequestTimeout;
  // PEM file of the authorities the control plane is checked against;
  // empty: the http component's default (TAMREL_CA_FILE, else the system).
  std::string caFile{};
  // Empty: the process-wide libcurl transport.
  std::shared_ptr<http::Transport> transport{};
};

// The redirect check of the control-plane client: follow while the chain
// holds fewer than 10 requests and next stays at the origin of the chain's
// first request; otherwise the redirect reply itself is the result
// (http::ErrUseLastResponse), without an error.
base::Error sameOriginRedirectCheck(const http::Request& next, const std::vector<http::Request>& via);

// Holds the settings callers change after construction (the time limit) and
// makes each request with them. Cookies a reply sets are never stored or
// sent back; a header holding CR, LF or NUL fails the request
// (http::ErrInvalidHeader) before anything is sent.
class ControlPlaneHTTPClient {
 public:
  explicit ControlPlaneHTTPClient(ControlPlaneHTTPOptions options = {});

  base::Result<http::Response> Do(http::Request request) const;

  // Zero or less: no limit.
  void SetTimeout(std::chrono::nanoseconds timeout) { options_.timeout = timeout; }
  std::chrono::nanoseconds Timeout() const { return options_.timeout; }
  const ControlPlaneHTTPOptions& Options() const { return options_; }

 private:
  ControlPlaneHTTPOptions options_;
};

ControlPlaneHTTPClient newControlPlaneHTTPClient(ControlPlaneHTTPOptions options = {});

// body as compact JSON with object keys in sorted order; text that is not
// valid UTF-8 fails with the encoder's error.
base::Result<std::string> encodeJSONBody(const nlohmann::json& body);

// The reply envelope of every control-plane call.
struct controlPlaneEnvelope {
  bool ok = false;
  // Raw; null when absent.
  nlohmann::json data{};
  std::string error{};

  // data when it is an object, else none.
  std::optional<nlohmann::json> DataObject() const;
};

// body read as one JSON object whose "ok" (boolean), "data" (any value) and
// "error" (text) are found without regard to the case of their names; other
// keys are ignored. A body that is not JSON, not an object, or holds one of
// those keys with a value of another type (null aside) fails.
base::Result<controlPlaneEnvelope> decodeControlPlaneEnvelope(std::string_view body);

}  // namespace tamrel::winclient
