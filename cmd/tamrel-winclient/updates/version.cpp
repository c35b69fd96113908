/*
 * Reads version texts into three numbers and compares those. Both the plausibility check and the
 * comparison first cut the text down to its core, but only the former rejects malformed text; the
 * comparison takes an unreadable number as 0, so callers check plausibility first when that
 * matters.
 */
#include "cmd/tamrel-winclient/updates/version.h"

#include <array>

#include "base/text.h"

namespace tamrel::winclient {

namespace {

// A value read so far above this (about a twentieth of the largest signed
// 64-bit value) could overflow with its next digit: the segment is taken as
// unreadable instead.
constexpr std::int64_t kSegmentOverflowGuard = 461168601842738790;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text without build metadata and pre-release part.
std::string_view versionCore(std::string_view text) {
  text = base::TrimSpace(text);
  // When the sign is absent, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('+'));
  return text.substr(0, text.find('-'));
}

std::array<std::int64_t, 3> versionNumbers(std::string_view text) {
  std::string_view core = versionCore(text);
  // Numbers the text doesn't reach stay 0: "1.2" gives 1, 2, 0.
  std::array<std::int64_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size() && !core.empty(); ++i) {
    std::size_t dot = i + 1 < numbers.size() ? core.find('.') : std::string_view::npos;
    numbers[i] = parseVersionSeg(core.substr(0, dot));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool isPlausibleTamrelVersion(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty()) return false;
  for (char c : text) {
    // Runs over the whole text, so a stray character after "+" or "-" is refused too.
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != '+' && c != '-') return false;
  }
  std::string_view core = versionCore(text);
  if (core.empty()) return false;
  for (std::string_view part : base::SplitAll(core, '.')) {
    // An empty part means a leading, trailing or doubled dot, as in "1..2".
    if (part.empty()) return false;
    for (char c : part) {
      if (!isAsciiDigit(c)) return false;
    }
  }
  return true;
}

int compareTamrelVersions(std::string_view a, std::string_view b) {
  auto left = versionNumbers(a);
  auto right = versionNumbers(b);
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
  }
  return 0;
}

std::int64_t parseVersionSeg(std::string_view segment) {
  segment = base::TrimSpace(segment);
  bool negative = false;
  if (!segment.empty() && (segment.front() == '+' || segment.front() == '-')) {
    negative = segment.front() == '-';
    segment.remove_prefix(1);
  }
  std::int64_t value = 0;
  bool anyDigit = false;
  for (char c : segment) {
    if (!isAsciiDigit(c)) break;
    // Tested before multiplying, since signed overflow is undefined behaviour in C++.
    if (value > kSegmentOverflowGuard) return 0;
    value = value * 10 + (c - '0');
    anyDigit = true;
  }
  if (!anyDigit || negative) return 0;
  return value;
}

}  // namespace tamrel::winclient
