#include "cmd/tamrel-winclient/updates/qt_update_production.h"

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/updates/artifact_download.h"
#include "cmd/tamrel-winclient/updates/qt_stage_dir.h"
#include "cmd/tamrel-winclient/updates/qt_update_url.h"
#include "http/redirect.h"
#include "http/url.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kUpdateCheckPath = "/api/tamrel/client/update-check";
constexpr std::string_view kUpdatePlatform = "windows";

}  // namespace

std::string productionUpdateCheckURL() {
  std::string base = builtinValue(builtinSetting::productionAPIBase);
  while (base.ends_with('/')) base.pop_back();
  return base + std::string(kUpdateCheckPath);
}

qtControlTransport::qtControlTransport(std::string endpoint, std::shared_ptr<http::Transport> inner)
    : endpoint_(std::move(endpoint)), inner_(std::move(inner)) {}

base::Result<http::Response> qtControlTransport::RoundTrip(const http::Request& request,
                                                           const http::RoundTripOptions& options) {
  static const base::Error errUnexpectedRoute = base::NewError("unexpected update control route");
  auto want = http::ParseURL(endpoint_);
  auto got = http::ParseURL(request.url);
  // ParseURL refuses user information, so a URL carrying one never passes.
  if (!want || !got || request.method != "GET" || got->scheme != want->scheme || got->host != want->host ||
      got->port != want->port || got->path != want->path) {
    return base::Fail(errUnexpectedRoute);
  }
  auto response = inner_->RoundTrip(request, options);
  if (response && response->status >= 300 && response->status <= 399) {
    return base::Fail(base::NewError("update control redirect rejected"));
  }
  return response;
}

base::Result<bridge::UpdateInfo> qtCheckProductionUpdate(std::string_view currentBuild) {
  std::string endpoint = productionUpdateCheckURL();
  auto transport = std::make_shared<qtControlTransport>(endpoint, http::CurlTransport());
  return bridge::CheckForUpdate(endpoint, kUpdatePlatform, currentBuild, transport);
}

base::Error qtDownloadProductionUpdate(const std::string& url, const std::string& destination,
                                       const std::string& build) {
  auto accepted = qtUpdateArtifactURL(url, build);
  if (!accepted) return base::NewError("invalid update download URL");
  updateDownloadClient client;
  client.timeout = updateDownloadTimeout;
  client.redirects = http::CheckRedirects(
      [build](const http::Request& next, const std::vector<http::Request>& via) -> base::Error {
        if (static_cast<int>(via.size()) >= qtDownloadMaxRequests || !qtUpdateArtifactURL(next.url, build)) {
          return base::NewError("update download redirect rejected");
        }
        return {};
      },
      qtDownloadMaxRequests - 1);
  return downloadUpdateArtifactWithClient(client, *accepted, destination, true);
}

qtUpdateDeps qtProductionUpdateDeps() {
  return {
      .check = qtCheckProductionUpdate,
      .newStageDir = newQtUpdatePrivateDir,
      .download = qtDownloadProductionUpdate,
      .pubkey = [] { return builtinValue(builtinSetting::updateSigningKey); },
  };
}

}  // namespace tamrel::winclient
