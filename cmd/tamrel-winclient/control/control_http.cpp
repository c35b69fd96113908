#include "cmd/tamrel-winclient/control/control_http.h"

#include <algorithm>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/json_errors.h"

namespace tamrel::winclient {

base::Error sameOriginRedirectCheck(const http::Request& next, const std::vector<http::Request>& via) {
  bool follow = !via.empty() && static_cast<int>(via.size()) <= controlPlaneMaxRedirects &&
                sameControlPlaneOrigin(via.front().url, next.url);
  return follow ? base::Error{} : http::ErrUseLastResponse;
}

ControlPlaneHTTPClient::ControlPlaneHTTPClient(ControlPlaneHTTPOptions options) : options_(std::move(options)) {}

base::Result<http::Response> ControlPlaneHTTPClient::Do(http::Request request) const {
  http::ClientOptions client;
  client.timeout = std::max(options_.timeout, std::chrono::nanoseconds::zero());
  client.redirects = http::CheckRedirects(sameOriginRedirectCheck, controlPlaneMaxRedirects);
  client.bodyCap = controlPlaneBodyCap;
  client.transport = options_.transport;
  client.caFile = options_.caFile;
  return http::Client(std::move(client)).Do(std::move(request));
}

ControlPlaneHTTPClient newControlPlaneHTTPClient(ControlPlaneHTTPOptions options) {
  return ControlPlaneHTTPClient(std::move(options));
}

base::Result<std::string> encodeJSONBody(const nlohmann::json& body) {
  try {
    return body.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::NewError(e.what()));
  }
}

std::optional<nlohmann::json> controlPlaneEnvelope::DataObject() const {
  if (!data.is_object()) return std::nullopt;
  return data;
}

base::Result<controlPlaneEnvelope> decodeControlPlaneEnvelope(std::string_view body) {
  // The decoder's failures never quote the body, which may hold a token or
  // a pre-shared key.
  auto parsed = parseKeyedObject(body, "control-plane reply", false);
  if (!parsed) return base::Fail(parsed.error());
  auto& [document, keys] = *parsed;
  controlPlaneEnvelope envelope;
  // Walked in document order, so of two names differing only in case the
  // later one counts, as a decoder filling the fields in turn would have it.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    // A name repeated exactly holds its last value; it is read once, there.
    if (std::find(keys.begin() + static_cast<std::ptrdiff_t>(i) + 1, keys.end(), key) != keys.end()) continue;
    nlohmann::json& value = document.at(key);
    if (base::EqualFoldASCII(key, "ok")) {
      if (value.is_null()) continue;
      if (!value.is_boolean()) return base::Fail(base::NewError("control-plane reply: \"ok\" is not a boolean"));
      envelope.ok = value.get<bool>();
    } else if (base::EqualFoldASCII(key, "data")) {
      // Moved, not copied: what a lease carries is wiped by its reader, and
      // a copy left behind in the document would not be.
      envelope.data = std::move(value);
    } else if (base::EqualFoldASCII(key, "error")) {
      if (value.is_null()) continue;
      if (!value.is_string()) return base::Fail(base::NewError("control-plane reply: \"error\" is not a text"));
      envelope.error = value.get<std::string>();
    }
  }
  return envelope;
}

}  // namespace tamrel::winclient
