#include "cmd/tamrel-winclient/control/member_credentials.h"

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"

namespace tamrel::winclient {

bool looksLikeEmail(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos) return false;
  std::string_view domain = text.substr(at + 1);
  return domain.find('.') != std::string_view::npos && !domain.starts_with('.') && !domain.ends_with('.');
}

base::Error validateCredentials(std::string_view email, std::string_view password) {
  if (!looksLikeEmail(email)) return failMemberAuth("valid_email_required").AsError();
  if (password.size() < minMemberPasswordBytes) return failMemberAuth("email_and_password_required").AsError();
  return {};
}

}  // namespace tamrel::winclient
