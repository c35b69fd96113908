#include "gui/display_language.h"

#include <atomic>

namespace tamr {
namespace {

std::atomic<int> language{0};

}  // namespace

int displayLanguage() { return language.load(); }

int toggleDisplayLanguage() { return language.fetch_xor(1) ^ 1; }

QString pickText(const QString& english, const QString& chinese) {
  return displayLanguage() == 0 ? english : chinese;
}

}  // namespace tamr
