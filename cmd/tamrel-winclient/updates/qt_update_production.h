// The production operations of the update helper: the update check against
// the production control plane only, over a transport that refuses any
// other route and any redirect, and the download with checked redirects.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "bridge/update_check.h"
#include "cmd/tamrel-winclient/updates/qt_update_command.h"
#include "http/client.h"

namespace tamrel::winclient {

// Requests made for one download, the first included; a redirect that would
// make one more is refused (at most 4 redirects).
inline constexpr int qtDownloadMaxRequests = 5;

// Passes on only a GET of the endpoint itself (same scheme, host and path,
// no user information), and turns a redirect reply into a failure.
class qtControlTransport : public http::Transport {
 public:
  qtControlTransport(std::string endpoint, std::shared_ptr<http::Transport> inner);
  base::Result<http::Response> RoundTrip(const http::Request& request, const http::RoundTripOptions& options) override;

 private:
  std::string endpoint_;
  std::shared_ptr<http::Transport> inner_;
};

// The built-in production control plane's update-check endpoint.
std::string productionUpdateCheckURL();

// The update check of the production control plane for currentBuild.
base::Result<bridge::UpdateInfo> qtCheckProductionUpdate(std::string_view currentBuild);

// The download of build's installer from url into destination.
base::Error qtDownloadProductionUpdate(const std::string& url, const std::string& destination,
                                       const std::string& build);

// check, newStageDir, download and pubkey as the program uses them.
qtUpdateDeps qtProductionUpdateDeps();

}  // namespace tamrel::winclient
