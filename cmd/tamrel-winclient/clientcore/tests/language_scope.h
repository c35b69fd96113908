// Test support: sets the display language for one test and puts the one in
// force before back afterwards.
#pragma once

#include <string>
#include <string_view>

#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient::testsupport {

class LanguageScope {
 public:
  explicit LanguageScope(std::string_view flag) : previous_(lang()) { SetLanguageFromFlag(flag); }
  ~LanguageScope() { SetLanguageFromFlag(previous_); }
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;

 private:
  std::string previous_;
};

}  // namespace tamrel::winclient::testsupport
