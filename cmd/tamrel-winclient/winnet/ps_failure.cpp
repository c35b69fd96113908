#include <array>
#include <string>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"

namespace tamrel::winclient {

namespace {

// Searched in this order in the lower-cased error output: "no default" must
// win over "not found", and "ownership conflict" is what the runner turns
// into errWinRouteConflict.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kFailClasses = {{
    {"no default", "no-default-route"},
    {"ambiguous default", "ambiguous-default"},
    {"unresolved gateway", "unresolved-gateway"},
    {"incomplete physical network identity", "incomplete-identity"},
    {"ownership conflict", "ownership-conflict"},
    {"route residue", "route-residue"},
    {"dns adapter disappeared", "dns-adapter-gone"},
    {"adapter ownership changed", "adapter-ownership-changed"},
    {"legacy/unknown", "legacy-unknown"},
    {"adapter identity unavailable", "adapter-identity"},
    {"adapter-missing", "adapter-missing"},
    {"adapter-mismatch", "adapter-mismatch"},
    {"cannot find", "target-missing"},
    {"access is denied", "access-denied"},
    {"no matching", "no-match"},
    {"no msft", "no-match"},
    {"objects found", "no-match"},
    {"not found", "target-missing"},
}};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool looksLikeAddressOrNumber(std::string_view word) {
  int digits = 0, separators = 0, dashes = 0;
  for (char c : word) {
    digits += c >= '0' && c <= '9';
    separators += c == '.' || c == ':';
    dashes += c == '-';
  }
  return (digits > 0 && separators > 0) || (digits > 0 && static_cast<std::size_t>(digits) == word.size()) ||
         (digits > 0 && dashes >= 2);
}

// The longest prefix of text of at most limit bytes that does not end inside
// a well-formed UTF-8 character; bytes that are not UTF-8 count singly.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    auto ch = base::DecodeUTF8(text.substr(end));
    std::size_t length = ch ? ch->length : 1;
    if (end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace

std::string psFailClass(bool timedOut, std::string_view errorOutput) {
  if (timedOut) return "ps-timeout";
  const std::string lowered = base::AsciiLower(errorOutput);
  for (const auto& [text, failClass] : kFailClasses) {
    if (lowered.find(text) != std::string::npos) return std::string(failClass);
  }
  return "ps-exit-error";
}

std::string scrubHintLine(std::string_view line) {
  std::string scrubbed;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (end == at) break;
    std::string_view word = line.substr(at, end - at);
    scrubbed.append(looksLikeAddressOrNumber(word) ? std::string_view("*") : word);
    scrubbed.push_back(' ');
    at = end;
  }
  if (!scrubbed.empty()) scrubbed.pop_back();
  return scrubbed;
}

std::string psStderrHint(std::string_view errorOutput) {
  const std::size_t firstEnd = errorOutput.find('\n');
  const std::string_view first = errorOutput.substr(0, firstEnd);
  std::string_view second;
  if (firstEnd != std::string_view::npos) {
    second = errorOutput.substr(firstEnd + 1);
    second = second.substr(0, second.find('\n'));
  }
  std::string hint = scrubHintLine(first);
  if (hint.find("convert value") != std::string::npos && hint.find("to type") != std::string::npos) {
    if (std::string scrubbedSecond = scrubHintLine(second); !scrubbedSecond.empty()) {
      hint += " || " + scrubbedSecond;
    }
  }
  return std::string(cutAtCharacter(hint, psHintMaxBytes));
}

}  // namespace tamrel::winclient
