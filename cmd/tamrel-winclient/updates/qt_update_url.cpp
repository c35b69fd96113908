#include "cmd/tamrel-winclient/updates/qt_update_url.h"

#include <re2/re2.h>

#include <algorithm>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "http/url.h"

namespace tamrel::winclient {

namespace {

const RE2& releaseRoute() {
  static const RE2 route{std::string(qtReleaseRoute)};
  return route;
}

// host[:port], compared as a whole, so another port is another host.
std::string authorityOf(const http::URL& url) { return url.port.empty() ? url.host : url.host + ":" + url.port; }

// Characters a path keeps unescaped: anything else would differ in its
// escaped form, and no accepted installer path needs one.
bool isPlainPath(std::string_view path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

}  // namespace

bool isQtBuildNumber(std::string_view text) {
  return text.size() == 13 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> qtUpdateArtifactURL(std::string_view rawURL, std::string_view build) {
  if (!isQtBuildNumber(build)) return std::nullopt;
  // Looked at in the raw text: a parsed URL no longer tells an empty query
  // or fragment from none.
  if (rawURL.find_first_of("?#@") != std::string_view::npos) return std::nullopt;
  auto production = http::ParseURL(builtinValue(builtinSetting::productionAPIBase));
  if (!production) return std::nullopt;

  std::string absolute(rawURL);
  if (rawURL.starts_with("/") && !rawURL.starts_with("//")) {
    absolute = "https://" + authorityOf(*production) + std::string(rawURL);
  }
  auto url = http::ParseURL(absolute);
  if (!url || url->scheme != "https") return std::nullopt;
  std::string authority = authorityOf(*url);
  if (authority != authorityOf(*production) && authority != builtinValue(builtinSetting::operatorSiteHost)) return std::nullopt;
  if (!isPlainPath(url->path)) return std::nullopt;

  const std::string name = "tamrel-setup-" + std::string(build) + ".exe";
  if (!url->path.ends_with(name)) return std::nullopt;
  std::string directory = url->path.substr(0, url->path.size() - name.size());
  if (directory != "/downloads/" && !RE2::FullMatch(directory, releaseRoute())) return std::nullopt;
  return url->String();
}

}  // namespace tamrel::winclient
