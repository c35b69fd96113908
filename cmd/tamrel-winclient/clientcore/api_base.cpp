#include "cmd/tamrel-winclient/clientcore/api_base.h"

#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"

namespace tamrel::winclient {

namespace {

std::string_view withoutOneTrailingSlash(std::string_view text) {
  if (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string effectiveAPIBase(std::string_view base) {
  std::string_view trimmed = base::TrimSpace(base);
  if (trimmed.empty()) return builtinValue(builtinSetting::productionAPIBase);
  return std::string(trimmed);
}

std::string resolveAPIBase(std::string_view flagValue) {
  if (std::string_view flag = base::TrimSpace(flagValue); !flag.empty()) return std::string(flag);
  if (const char* environment = std::getenv(std::string(apiBaseEnvironmentVariable).c_str())) {
    if (std::string_view value = base::TrimSpace(environment); !value.empty()) return std::string(value);
  }
  return builtinValue(builtinSetting::productionAPIBase);
}

bool isProductionAPIBase(std::string_view base) {
  AddressResult given = NormalizeHTTPBaseURL(base::TrimSpace(base));
  AddressResult production = NormalizeHTTPBaseURL(builtinValue(builtinSetting::productionAPIBase));
  if (!given.Issue.empty() || !production.Issue.empty()) return false;
  return base::EqualFoldASCII(withoutOneTrailingSlash(given.Value), withoutOneTrailingSlash(production.Value));
}

bool sameAPIBase(std::string_view a, std::string_view b) {
  AddressResult left = NormalizeHTTPBaseURL(a);
  AddressResult right = NormalizeHTTPBaseURL(b);
  if (!left.Issue.empty() || !right.Issue.empty()) return false;
  std::optional<parsedURL> leftURL = parseURL(left.Value);
  std::optional<parsedURL> rightURL = parseURL(right.Value);
  if (!leftURL || !rightURL) return false;
  return sameControlPlaneOrigin(*leftURL, *rightURL) && leftURL->escapedPath == rightURL->escapedPath;
}

}  // namespace tamrel::winclient
