// The member sign-in client: login and registration, which send the
// entered credentials (to an https control plane only) and take the session
// token from the reply's session cookie, and logout, which ends a session
// on the control plane. One blocking call each; nothing is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/control/control_http.h"
#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

inline constexpr std::string_view memberLoginPath = "/api/tamrel/member/auth/login";
inline constexpr std::string_view memberRegisterPath = "/api/tamrel/member/auth/register";
inline constexpr std::string_view memberLogoutPath = "/api/tamrel/member/auth/logout";

// The reason a member request ends with when its reply is no envelope.
inline constexpr std::string_view deniedInvalidResponse = "invalid_response";

// What one member POST brought back.
struct authResponse {
  bool OK = false;
  // Why the request was refused; empty when OK.
  std::string DeniedReason{};
  // Every Set-Cookie value of the reply, joined with ", " in header order.
  std::string SetCookie{};
  // The envelope's "data" when it is an object, else an empty object.
  nlohmann::json Data = nlohmann::json::object();
};

// The control-plane base error (kind 3, "api_base_invalid") for issue.
base::Error apiBaseInvalid(std::string_view issue);

class MemberAuthClient {
 public:
  MemberAuthClient(std::string apiBase, ControlPlaneHTTPClient httpClient, std::string appVersion);

  // One POST of path: with a token, as a bearer and as the session cookie;
  // with a body, as compact JSON. Only a request that could not be made or
  // whose reply could not be read fails ("network_unavailable"); a refusal
  // or a reply that is no envelope comes back with OK false.
  base::Result<authResponse> authPost(std::string_view path, std::string_view token,
                                      const std::optional<nlohmann::json>& body) const;

  // Checks the credentials, sends them to path and gives the session the
  // reply's cookie carries; the session is not saved.
  base::Result<MemberSession> authCall(std::string_view path, std::string_view email, std::string_view password) const;
  base::Result<MemberSession> Login(std::string_view email, std::string_view password) const;
  base::Result<MemberSession> Register(std::string_view email, std::string_view password) const;

  // Ends the session token is for; a refusal by the control plane is no
  // failure here, only a request that could not be made.
  base::Error Logout(std::string_view token) const;

  // The normalised base without a trailing "/"; request URLs are it
  // followed by the path.
  std::string APIBase;
  ControlPlaneHTTPClient HTTP;
  // The client identification it was made with; no member request sends it.
  std::string AppVersion;
};

// A client for apiBase once it normalises; the base error otherwise.
// A request of the member and commerce clients: the body as compact JSON
// with sorted keys, "Accept" (and with a body "Content-Type") as JSON, and
// with a token the bearer header and the session cookie. A URL that does not
// parse fails with failAddress; a token holding CR, LF or NUL is refused by
// the HTTP client before anything is sent.
base::Result<http::Request> memberJSONRequest(std::string method, std::string url,
                                              const std::optional<nlohmann::json>& body, std::string_view token);

base::Result<MemberAuthClient> NewMemberAuthClient(std::string_view apiBase, std::string_view appVersion);

}  // namespace tamrel::winclient
