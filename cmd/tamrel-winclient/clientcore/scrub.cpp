#include "cmd/tamrel-winclient/clientcore/scrub.h"

#include <re2/re2.h>

namespace tamrel::winclient {

namespace {

constexpr std::string_view kScrubbed = "…";

// Compiled once; RE2 objects are safe to share between threads.
const RE2& scrubIPv4Re() {
  static const RE2 re(R"(\b\d{1,3}(?:\.\d{1,3}){3}(?::\d{1,5})?\b)");
  return re;
}
const RE2& scrubDomainRe() {
  static const RE2 re(R"(\b(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,}(?::\d{1,5})?\b)");
  return re;
}
const RE2& scrubHostPortRe() {
  static const RE2 re(R"([A-Za-z0-9_-]+:\d{2,5}\b)");
  return re;
}

}  // namespace

std::string scrubVisible(std::string_view text) {
  std::string scrubbed(text);
  for (const RE2* pattern : {&scrubIPv4Re(), &scrubDomainRe(), &scrubHostPortRe()}) {
    RE2::GlobalReplace(&scrubbed, *pattern, kScrubbed);
  }
  return scrubbed;
}

}  // namespace tamrel::winclient
