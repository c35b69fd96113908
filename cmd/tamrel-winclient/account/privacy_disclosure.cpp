/*
 * Builds the disclosure as one string, reading the language choice once for the heading and the
 * closing statement. It writes nothing itself, so callers can append a status or a question before
 * output.
 */
#include "cmd/tamrel-winclient/account/privacy_disclosure.h"

#include "cmd/tamrel-winclient/account/legal_pages.h"
#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {

std::string privacyDisclosureText() {
  const bool zh = langIsTraditionalChinese();
  constexpr std::string_view lineEnd = "\r\n";
  std::string text(zh ? "塔默隱私政策——連接前請閱覽並確認："
                      : "Tamrel Privacy Policy — review and accept before connecting:");
  text += lineEnd;
  // Each page gives one indented "title: link" line, in the order of legalPages().
  for (const legalPage& page : legalPages()) {
    text += "  ";
    text += legalPageTitle(page);
    text += ": ";
    text += legalPageURL(page);
    text += lineEnd;
  }
  text += zh ? "我們不記錄您的瀏覽內容、DNS 查詢與流量載荷。"
             : "We do not log your browsing activity, DNS queries or traffic content.";
  text += lineEnd;
  return text;
}

}  // namespace tamrel::winclient
