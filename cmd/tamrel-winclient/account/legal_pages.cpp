#include "cmd/tamrel-winclient/account/legal_pages.h"

#include <array>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {

namespace {

constexpr std::array<legalPage, 3> kLegalPages{{
    {"privacy", "Privacy Policy", "隱私政策", "/privacy/"},
    {"terms", "Terms of Service", "服務條款", "/terms/"},
    {"refund", "Refund & Cancellation", "退款與取消政策", "/refund/"},
}};

}  // namespace

std::span<const legalPage> legalPages() { return kLegalPages; }

const legalPage* findLegalPage(std::string_view key) {
  for (const legalPage& page : kLegalPages) {
    if (page.key == key) return &page;
  }
  return nullptr;
}

std::string_view legalPageTitle(const legalPage& page) {
  return langIsTraditionalChinese() ? page.titleZh : page.titleEn;
}

std::string legalPageURL(const legalPage& page) {
  return builtinValue(builtinSetting::legalPageBase) + std::string(page.path);
}

}  // namespace tamrel::winclient
