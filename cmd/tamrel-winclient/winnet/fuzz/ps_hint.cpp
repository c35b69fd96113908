// Arbitrary bytes as the error output of a system program. The hint fits its
// limit and is well-formed UTF-8 whenever the output is; a scrubbed line
// holds single blanks between words, none of which still looks like an
// address, a number or a GUID, and scrubbing it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"

using namespace tamrel::winclient;

namespace {

bool wellFormed(std::string_view text) {
  while (!text.empty()) {
    auto ch = tamrel::base::DecodeUTF8(text);
    if (!ch) return false;
    text.remove_prefix(ch->length);
  }
  return true;
}

bool revealing(std::string_view word) {
  int digits = 0, separators = 0, dashes = 0;
  for (char c : word) {
    digits += c >= '0' && c <= '9';
    separators += c == '.' || c == ':';
    dashes += c == '-';
  }
  return digits > 0 && (separators > 0 || dashes >= 2 || static_cast<std::size_t>(digits) == word.size());
}

void checkScrubbed(const std::string& line) {
  if (!line.empty() && (line.front() == ' ' || line.back() == ' ')) __builtin_trap();
  std::size_t at = 0;
  while (at <= line.size() && !line.empty()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    std::string_view word(line.data() + at, end - at);
    if (word.empty() || revealing(word)) __builtin_trap();
    at = end + 1;
  }
  if (scrubHintLine(line) != line) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string hint = psStderrHint(text);
  if (hint.size() > psHintMaxBytes) __builtin_trap();
  if (wellFormed(text) && !wellFormed(hint)) __builtin_trap();
  checkScrubbed(scrubHintLine(text.substr(0, text.find('\n'))));
  if (psFailClass(false, text).empty()) __builtin_trap();
  return 0;
}
