// The control-plane client of the points and referral operations, and the
// state their windows share. One blocking request per call, sent once: the
// session token goes both as a bearer and as the session cookie, and a reply
// whose "data" is an object is the result whatever its "ok" says, because
// the points mall answers refusals as data with a status word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cmd/tamrel-winclient/control/control_http.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "http/client.h"

namespace tamrel::winclient {

// What a points or referral window shows.
enum pointsViewState : int {
  // Nothing received yet.
  pointsViewLoading = 0,
  // A fetch failed for a reason other than the account.
  pointsViewUnavailable = 1,
  // No session, or the control plane asks for a sign-in.
  pointsViewNeedSignIn = 2,
  pointsViewEmpty = 3,
  pointsViewLoaded = 4,
};

// Whether a window offers to fetch again: only once a view has arrived and
// it says the control plane could not be used.
bool unavailableRetryVisible(bool loaded, pointsViewState state);

struct commerceClient {
  // Normalised, without a trailing "/".
  std::string APIBase{};
  // Without surrounding blanks; empty sends no authentication.
  std::string Token{};
  ControlPlaneHTTPClient HTTP{};


  // path is appended to APIBase when it begins with "/", else used as the
  // URL. The result is always a JSON object.
  base::Result<nlohmann::json> Do(std::string_view method, std::string_view path,
                                 const std::optional<nlohmann::json>& body) const;
  base::Result<nlohmann::json> getJSON(std::string_view path) const;
  base::Result<nlohmann::json> postJSON(std::string_view path, const nlohmann::json& body) const;
};

// A client for apiBase once it normalises; the "api_base_invalid" error
// otherwise.
base::Result<commerceClient> newCommerceClient(std::string_view apiBase, std::string_view token);

// The session's token, or empty without a session.
std::string tokenOrEmpty(const std::optional<MemberSession>& session);

}  // namespace tamrel::winclient
