#include "cmd/tamrel-winclient/control/member_auth.h"

#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/url.h"
#include "cmd/tamrel-winclient/control/member_cookie.h"
#include "cmd/tamrel-winclient/control/member_credentials.h"
#include "http/headers.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kJSONMediaType = "application/json";
constexpr std::string_view kRequestFailed = "request_failed";

base::Error networkUnavailable() { return failMemberAuth("network_unavailable").AsError(); }

std::string joinedSetCookie(const http::Response& response) {
  std::string joined;
  for (const http::Header& header : response.headers) {
    if (!http::EqualFold(header.name, "Set-Cookie")) continue;
    if (!joined.empty()) joined += ", ";
    joined += header.value;
  }
  return joined;
}

std::string deniedReason(const authResponse& reply, std::string_view envelopeError) {
  if (auto it = reply.Data.find("denied_reason"); it != reply.Data.end() && it->is_string()) {
    if (std::string reason = it->get<std::string>(); !reason.empty()) return reason;
  }
  if (!envelopeError.empty()) return std::string(envelopeError);
  return std::string(kRequestFailed);
}

}  // namespace

base::Error apiBaseInvalid(std::string_view issue) {
  return classifiedError{.Kind = guiFailTunPermission,
                         .Code = "api_base_invalid",
                         .Detail = fmt::format("控制面 URL 无效 issue={}", issue),
                         .En = "Tamrel service URL is invalid. Check the API override or remove it to use the default.",
                         .Zh = "Tamrel 服務網址無效。請檢查 API 覆寫設定，或移除它以使用預設服務。"}
      .AsError();
}

MemberAuthClient::MemberAuthClient(std::string apiBase, ControlPlaneHTTPClient httpClient, std::string appVersion)
    : APIBase(std::move(apiBase)), HTTP(std::move(httpClient)), AppVersion(std::move(appVersion)) {}

base::Result<MemberAuthClient> NewMemberAuthClient(std::string_view apiBase, std::string_view appVersion) {
  AddressResult normalised = NormalizeHTTPBaseURL(apiBase);
  if (!normalised.Issue.empty()) return base::Fail(apiBaseInvalid(normalised.Issue));
  std::string base = std::move(normalised.Value);
  if (base.ends_with('/')) base.pop_back();
  return MemberAuthClient(std::move(base), newControlPlaneHTTPClient(), std::string(appVersion));
}

base::Result<http::Request> memberJSONRequest(std::string method, std::string url,
                                              const std::optional<nlohmann::json>& body, std::string_view token) {
  http::Request request{.method = std::move(method), .url = std::move(url)};
  if (body) {
    auto encoded = encodeJSONBody(*body);
    if (!encoded) return base::Fail(failInternal(fmt::format("序列化请求失败: {}", encoded.error())).AsError());
    request.body = std::move(*encoded);
  }
  if (!parseURL(request.url)) return base::Fail(failAddress(issueInvalidHost, request.url).AsError());
  request.headers.push_back({"Accept", std::string(kJSONMediaType)});
  if (body) request.headers.push_back({"Content-Type", std::string(kJSONMediaType)});
  if (!token.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
    request.headers.push_back({"Cookie", std::string(memberSessionCookieName) + "=" + encodeCookieComponent(token)});
  }
  return request;
}

base::Result<authResponse> MemberAuthClient::authPost(std::string_view path, std::string_view token,
                                                      const std::optional<nlohmann::json>& body) const {
  auto request = memberJSONRequest("POST", APIBase + std::string(path), body, token);
  if (!request) return base::Fail(request.error());
  auto response = HTTP.Do(std::move(*request));
  if (!response) return base::Fail(networkUnavailable());

  authResponse reply{.SetCookie = joinedSetCookie(*response)};
  auto envelope = decodeControlPlaneEnvelope(response->body);
  if (!envelope) {
    reply.DeniedReason = std::string(deniedInvalidResponse);
    return reply;
  }
  reply.OK = envelope->ok;
  if (std::optional<nlohmann::json> data = envelope->DataObject()) reply.Data = std::move(*data);
  if (!reply.OK) reply.DeniedReason = deniedReason(reply, envelope->error);
  return reply;
}

base::Result<MemberSession> MemberAuthClient::authCall(std::string_view path, std::string_view email,
                                                       std::string_view password) const {
  std::string trimmedEmail(base::TrimSpace(email));
  if (base::Error err = validateCredentials(trimmedEmail, password)) return base::Fail(err);
  // Credentials never travel in the clear, whatever base was configured.
  if (!APIBase.starts_with("https://")) return base::Fail(apiBaseInvalid(issueInvalidScheme));

  auto reply = authPost(path, "", nlohmann::json{{"email", trimmedEmail}, {"password", password}});
  if (!reply) return base::Fail(reply.error());
  if (!reply->OK) return base::Fail(failMemberAuth(reply->DeniedReason).AsError());

  // The control plane hands the session over as its cookie only; nothing
  // in the reply's data counts as a token.
  std::string token = sessionTokenFromSetCookie(reply->SetCookie);
  if (token.empty()) return base::Fail(failMemberAuth("session_token_missing").AsError());
  return MemberSession{.Token = std::move(token),
                       .Email = std::move(trimmedEmail),
                       .IssuedAt = base::RealClock().WallNow(),
                       .APIBase = APIBase};
}

base::Result<MemberSession> MemberAuthClient::Login(std::string_view email, std::string_view password) const {
  return authCall(memberLoginPath, email, password);
}

base::Result<MemberSession> MemberAuthClient::Register(std::string_view email, std::string_view password) const {
  return authCall(memberRegisterPath, email, password);
}

base::Error MemberAuthClient::Logout(std::string_view token) const {
  auto reply = authPost(memberLogoutPath, token, std::nullopt);
  if (!reply) return reply.error();
  return {};
}

}  // namespace tamrel::winclient
