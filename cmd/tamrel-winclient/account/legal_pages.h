// The operator's three legal pages, each under the built-in legal-page base,
// with their titles in both display languages.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tamrel::winclient {

struct legalPage {
  std::string_view key;
  std::string_view titleEn;
  std::string_view titleZh;
  std::string_view path;
};

// privacy, terms and refund, in the order they are listed and shown.
std::span<const legalPage> legalPages();

// The page with key; null for any other key.
const legalPage* findLegalPage(std::string_view key);

// The page's title in the display language.
std::string_view legalPageTitle(const legalPage& page);

// The legal-page base followed by the page's path.
std::string legalPageURL(const legalPage& page);

}  // namespace tamrel::winclient
