/*
 * Checks invite codes and builds the landing and QR links from them. The QR link extends the
 * landing link, so one check of code and base covers both, and an empty string means no link.
 */
#include "cmd/tamrel-winclient/account/referral_links.h"

#include "base/text.h"

namespace tamrel::winclient {

namespace {

bool isInviteCodeByte(char c) {
  // These are the characters a URL may carry unescaped, so a valid code can be appended as it is
  // and stays one path segment.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The base the links are built on, or empty when nothing is left of it.
std::string_view linkBase(std::string_view apiBase) {
  std::string_view base = base::TrimSpace(apiBase);
  // A base of "/" becomes empty here and yields no link.
  if (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

}  // namespace

bool validInviteCode(std::string_view code) {
  if (code.empty() || code.size() > inviteCodeMaxBytes || code.ends_with('.')) return false;
  for (char c : code) {
    if (!isInviteCodeByte(c)) return false;
  }
  return true;
}

std::string inviteLandingURL(std::string_view apiBase, std::string_view code) {
  if (!validInviteCode(code)) return {};
  std::string_view base = linkBase(apiBase);
  if (base.empty()) return {};
  std::string url(base);
  url += inviteLandingPrefix;
  url += code;
  return url;
}

std::string inviteQRURL(std::string_view apiBase, std::string_view code) {
  std::string url = inviteLandingURL(apiBase, code);
  if (!url.empty()) url += inviteQRSuffix;
  return url;
}

}  // namespace tamrel::winclient
