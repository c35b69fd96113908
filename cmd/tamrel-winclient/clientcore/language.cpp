#include "cmd/tamrel-winclient/clientcore/language.h"

#include <atomic>

namespace tamrel::winclient {

namespace {

// Points at one of two texts with static storage, so a reader on any thread
// always sees a whole, living value.
constinit std::atomic<const char*> current{langEnglish.data()};

}  // namespace

std::string_view lang() { return current.load(std::memory_order_acquire); }

bool langIsTraditionalChinese() { return lang() == langTraditionalChinese; }

void SetLanguageFromFlag(std::string_view flag) {
  bool chinese = flag == "zh-Hant" || flag == "zh-TW" || flag == "zh-HK";
  current.store(chinese ? langTraditionalChinese.data() : langEnglish.data(), std::memory_order_release);
}

}  // namespace tamrel::winclient
