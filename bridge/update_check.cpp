#include "bridge/update_check.h"

#include <utility>

#include "bridge/update_envelope.h"
#include "http/url.h"

namespace tamrel::bridge {
namespace {

base::Error InvalidURL(base::Error cause) { return base::Wrap(std::move(cause), "更新检查 URL 非法"); }

// checkURL with platform and current_version put into its query.
base::Result<std::string> RequestURL(std::string_view checkURL, std::string_view platform,
                                     std::string_view currentVersion) {
  auto url = http::ParseURL(checkURL);
  if (!url) return base::Fail(InvalidURL(url.error()));
  // A query that does not decode is as unusable as a URL that does not
  // parse: sending it on would drop or garble what the caller configured.
  auto query = http::ParseQuery(url->rawQuery);
  if (!query) return base::Fail(InvalidURL(query.error()));
  (*query)["platform"] = {std::string(platform)};
  (*query)["current_version"] = {std::string(currentVersion)};
  url->rawQuery = http::EncodeQuery(*query);
  return url->String();
}

}  // namespace

base::Result<UpdateInfo> CheckForUpdate(std::string_view checkURL, std::string_view platform,
                                        std::string_view currentVersion, std::shared_ptr<http::Transport> transport) {
  auto url = RequestURL(checkURL, platform, currentVersion);
  if (!url) return base::Fail(url.error());

  http::ClientOptions options;
  options.timeout = updateCheckTimeout;
  options.bodyCap = updateCheckBodyCap;
  options.transport = std::move(transport);
  const http::Client client(std::move(options));
  // The client reads the body as part of the exchange, so a failure while
  // reading it also arrives here.
  auto response = client.Get(std::move(*url));
  if (!response) return base::Fail(base::Wrap(response.error(), "更新检查请求失败"));
  if (response->status != 200) return base::Fail(base::Errorf("更新检查服务端返回 {}", response->status));
  return decodeUpdateEnvelope(response->body);
}

}  // namespace tamrel::bridge
