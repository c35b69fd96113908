// The texts of the member commands in the display language.
#pragma once

#include <string_view>

#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {

inline std::string_view inLanguage(std::string_view en, std::string_view zh) {
  return langIsTraditionalChinese() ? zh : en;
}

}  // namespace tamrel::winclient
