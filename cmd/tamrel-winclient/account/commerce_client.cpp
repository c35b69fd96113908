#include "cmd/tamrel-winclient/account/commerce_client.h"

#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/control/member_auth.h"

namespace tamrel::winclient {

bool unavailableRetryVisible(bool loaded, pointsViewState state) { return loaded && state == pointsViewUnavailable; }

base::Result<commerceClient> newCommerceClient(std::string_view apiBase, std::string_view token) {
  AddressResult normalised = NormalizeHTTPBaseURL(apiBase);
  if (!normalised.Issue.empty()) return base::Fail(apiBaseInvalid(normalised.Issue));
  commerceClient client{.APIBase = std::move(normalised.Value), .Token = std::string(base::TrimSpace(token))};
  if (client.APIBase.ends_with('/')) client.APIBase.pop_back();
  client.HTTP = newControlPlaneHTTPClient();
  return client;
}

std::string tokenOrEmpty(const std::optional<MemberSession>& session) {
  return session ? session->Token : std::string();
}

base::Result<nlohmann::json> commerceClient::Do(std::string_view method, std::string_view path,
                                                const std::optional<nlohmann::json>& body) const {
  auto request = memberJSONRequest(std::string(method),
                                   path.starts_with('/') ? APIBase + std::string(path) : std::string(path), body, Token);
  if (!request) return base::Fail(request.error());

  auto response = HTTP.Do(std::move(*request));
  if (!response) {
    return base::Fail(classifiedError{guiFailUnreachable, "server_unreachable",
                                      fmt::format("地址不可达：{}（{}）", APIBase, response.error()),
                                      "Server unreachable. Check this network or the node address.",
                                      "伺服器不可達。請檢查目前網路或節點地址。"}
                          .AsError());
  }

  auto envelope = decodeControlPlaneEnvelope(response->body);
  if (!envelope) {
    return base::Fail(failInternal(fmt::format("响应非 JSON（{}）: {}", path, envelope.error())).AsError());
  }
  if (std::optional<nlohmann::json> data = envelope->DataObject()) return std::move(*data);
  std::string reason = envelope->error.empty() ? fmt::format("http_{}", response->status) : envelope->error;
  return base::Fail(failLeaseDenied(reason).AsError());
}

base::Result<nlohmann::json> commerceClient::getJSON(std::string_view path) const {
  return Do("GET", path, std::nullopt);
}

base::Result<nlohmann::json> commerceClient::postJSON(std::string_view path, const nlohmann::json& body) const {
  return Do("POST", path, body);
}

}  // namespace tamrel::winclient
