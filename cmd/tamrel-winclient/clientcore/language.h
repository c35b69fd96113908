// The process-wide display language: "en" (at start) or "zh-Hant". The
// command line sets it from its -lang flag before any other work; the GUI's
// language button may switch it while background tasks build texts, so it
// is read and replaced as one whole value.
#pragma once

#include <string_view>

namespace tamrel::winclient {

inline constexpr std::string_view langEnglish = "en";
inline constexpr std::string_view langTraditionalChinese = "zh-Hant";

// The language in force: langEnglish or langTraditionalChinese.
std::string_view lang();

// Whether user texts are to be shown in Traditional Chinese now.
bool langIsTraditionalChinese();

// "zh-Hant", "zh-TW" and "zh-HK" choose Traditional Chinese, anything else
// English.
void SetLanguageFromFlag(std::string_view flag);

}  // namespace tamrel::winclient
