#include "cmd/tamrel-winclient/clientcore/browser.h"

#include <chrono>
#include <optional>
#include <string>

#include "cmd/tamrel-winclient/clientcore/url.h"
#include "platform/process.h"

namespace tamrel::winclient {

const base::Error ErrNotWebLink = base::NewError("tamrel/winclient: only http and https links are opened");

namespace {

// The handler passes the link on and exits; one that hangs is given up on.
constexpr std::chrono::seconds kHandlerTimeout{10};

bool isWebLink(std::string_view url) {
  std::optional<parsedURL> parsed = parseURL(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->opaque &&
         !parsed->hostname.empty();
}

}  // namespace

base::Error openBrowser(std::string_view url) {
  if (!isWebLink(url)) return ErrNotWebLink;
  platform::ProcessOptions options;
  options.timeout = kHandlerTimeout;
  base::Result<platform::ProcessResult> started =
      platform::RunProcess({"rundll32", "url.dll,FileProtocolHandler", std::string(url)}, options);
  if (!started) return started.error();
  return {};
}

}  // namespace tamrel::winclient
