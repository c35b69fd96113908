#include "cmd/tamrel-winclient/control/lease_client.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/url.h"
#include "cmd/tamrel-winclient/control/member_auth.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kJSONMediaType = "application/json";

// Reply bodies of the lease chain carry the tunnel's PSK.
void wipeBody(http::Response& response) { base::Wipe(response.body.data(), response.body.size()); }

std::string deniedReasonOf(const std::optional<nlohmann::json>& data) {
  if (!data) return "";
  auto it = data->find("denied_reason");
  if (it == data->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string reasonOrStatus(std::string reason, int status) {
  return reason.empty() ? fmt::format("http_{}", status) : reason;
}

base::Error notJSON(std::string_view pathOrURL, const base::Error& decodeError) {
  return failInternal(fmt::format("响应非 JSON（{}）: {}", pathOrURL, decodeError)).AsError();
}

}  // namespace

void LeaseClient::defaultRetryWait(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

base::Result<LeaseClient> NewLeaseClient(std::string_view base, std::string_view sessionToken,
                                         std::string_view appVersion) {
  AddressResult normalised = NormalizeHTTPBaseURL(base);
  if (!normalised.Issue.empty()) return base::Fail(apiBaseInvalid(normalised.Issue));
  LeaseClient client;
  client.APIBase = std::move(normalised.Value);
  if (client.APIBase.ends_with('/')) client.APIBase.pop_back();
  client.SessionToken = std::string(base::TrimSpace(sessionToken));
  client.HTTP = newControlPlaneHTTPClient();
  client.AppVersion = std::string(appVersion);
  return client;
}

std::string LeaseClient::urlFor(std::string_view pathOrURL) const {
  return pathOrURL.starts_with('/') ? APIBase + std::string(pathOrURL) : std::string(pathOrURL);
}

base::Error LeaseClient::unreachable(const base::Error& last) const {
  return classifiedError{guiFailUnreachable, "server_unreachable", fmt::format("地址不可达：{}（{}）", APIBase, last),
                         "Server unreachable. Check this network or the node address.",
                         "伺服器不可達。請檢查目前網路或節點地址。"}
      .AsError();
}

base::Result<nlohmann::json> LeaseClient::postJSON(std::string_view pathOrURL, const nlohmann::json& body,
                                                   bool errorDataAllowed) const {
  auto reply = postForReply(pathOrURL, body, errorDataAllowed);
  if (!reply) return base::Fail(reply.error());
  return std::move(reply->Data);
}

base::Result<leaseReply> LeaseClient::postForReply(std::string_view pathOrURL, const nlohmann::json& body,
                                                   bool errorDataAllowed) const {
  auto encoded = encodeJSONBody(body);
  if (!encoded) return base::Fail(failInternal(fmt::format("序列化请求失败: {}", encoded.error())).AsError());
  http::Request request{.method = "POST", .url = urlFor(pathOrURL), .body = std::move(*encoded)};
  if (!parseURL(request.url)) return base::Fail(failAddress(issueInvalidHost, request.url).AsError());
  request.headers.push_back({"Content-Type", std::string(kJSONMediaType)});
  request.headers.push_back({"Accept", std::string(kJSONMediaType)});
  if (!SessionToken.empty()) request.headers.push_back({"Authorization", "Bearer " + SessionToken});

  // The HTTP client reads the body within the exchange, so a reply cut off
  // midway fails like a transport failure and is retried the same way.
  base::Error lastFailure;
  for (int attempt = 1; attempt <= leasePostAttempts; ++attempt) {
    bool lastAttempt = attempt == leasePostAttempts;
    auto response = HTTP.Do(request);
    if (!response) {
      lastFailure = response.error();
      if (lastAttempt) break;
      RetryWait(leaseRetryPauseStep * attempt);
      continue;
    }
    if (response->status >= 500 && !lastAttempt) {
      wipeBody(*response);
      RetryWait(leaseRetryPauseStep * attempt);
      continue;
    }

    auto envelope = decodeControlPlaneEnvelope(response->body);
    wipeBody(*response);
    if (!envelope) {
      if (response->status == 404 || response->status >= 500) {
        return base::Fail(failLeaseDenied(fmt::format("http_{}", response->status)).AsError());
      }
      return base::Fail(notJSON(pathOrURL, envelope.error()));
    }
    std::optional<nlohmann::json> data = envelope->DataObject();
    std::string reason = deniedReasonOf(data);
    if (reason.empty()) reason = envelope->error;
    reason = reasonOrStatus(std::move(reason), response->status);
    if (data && (envelope->ok || errorDataAllowed)) {
      return leaseReply{.Data = std::move(*data), .OK = envelope->ok, .Reason = std::move(reason)};
    }
    return base::Fail(failLeaseDenied(reason).AsError());
  }
  return base::Fail(unreachable(lastFailure));
}

base::Result<std::optional<nlohmann::json>> LeaseClient::getJSON(std::string_view pathOrURL) const {
  http::Request request{.method = "GET", .url = urlFor(pathOrURL)};
  if (!parseURL(request.url)) return base::Fail(failAddress(issueInvalidHost, request.url).AsError());
  request.headers.push_back({"Accept", std::string(kJSONMediaType)});
  if (!SessionToken.empty()) request.headers.push_back({"Authorization", "Bearer " + SessionToken});

  auto response = HTTP.Do(std::move(request));
  if (!response) return base::Fail(unreachable(response.error()));
  auto envelope = decodeControlPlaneEnvelope(response->body);
  wipeBody(*response);
  if (!envelope) return base::Fail(notJSON(pathOrURL, envelope.error()));
  if (envelope->ok) return envelope->DataObject();
  return base::Fail(failLeaseDenied(reasonOrStatus(envelope->error, response->status)).AsError());
}

}  // namespace tamrel::winclient
