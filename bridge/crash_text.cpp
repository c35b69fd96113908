#include "bridge/crash_text.h"

#include <optional>

#include "base/utf8.h"

namespace tamrel::bridge {

std::string sanitizeCrashText(std::string_view text, std::size_t limit) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char c : text) {
    if (c != '\0' && c != '\r' && c != '\n') cleaned.push_back(c);
  }
  std::size_t end = 0;
  for (std::size_t characters = 0; end < cleaned.size() && characters < limit; ++characters) {
    // A byte that begins no valid character counts as one of its own.
    const std::optional<base::UTF8Char> next = base::DecodeUTF8(std::string_view(cleaned).substr(end));
    end += next ? next->length : 1;
  }
  cleaned.resize(end);
  return cleaned;
}

}  // namespace tamrel::bridge
