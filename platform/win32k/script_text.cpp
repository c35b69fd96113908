/*
 * Turns the UTF-16 text of a Windows call into UTF-8 for the records, first mending broken
 * surrogates so that one bad unit cannot cost the whole text.
 */
#include "platform/win32k/script_text.h"

#include "platform/utf16.h"

namespace tamrel::platform::win32k {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string RecordedText(LPCWSTR text, std::size_t max_chars) {
  if (text == nullptr) return {};
  std::u16string wide;
  // The bound is tested before the unit is read, so a full array without a zero is not overrun.
  for (std::size_t i = 0; i < max_chars && text[i] != 0; ++i) {
    const char16_t c = text[i];
    // A high surrogate in the last place allowed counts as unpaired, since its partner would lie
    // beyond max_chars.
    if (IsHigh(c) && i + 1 < max_chars && IsLow(text[i + 1])) {
      wide.push_back(c);
      wide.push_back(text[++i]);
    } else {
      wide.push_back(IsHigh(c) || IsLow(c) ? kReplacement : c);
    }
  }
  // Every surrogate is paired now, so the conversion cannot fail.
  return Utf16ToUtf8(wide.c_str()).value_or(std::string());
}

}  // namespace tamrel::platform::win32k
