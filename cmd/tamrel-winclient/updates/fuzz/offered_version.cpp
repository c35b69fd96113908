// Version texts come from the control plane's reply: the plausibility test,
// the comparison and the segment reader take any bytes without failing, and
// agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/tamrel-winclient/updates/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t half = size / 2;
  std::string_view a = text.substr(0, half);
  std::string_view b = text.substr(half);
  tamrel::winclient::isPlausibleTamrelVersion(text);
  if (tamrel::winclient::parseVersionSeg(text) < 0) std::abort();
  int forward = tamrel::winclient::compareTamrelVersions(a, b);
  if (forward != -tamrel::winclient::compareTamrelVersions(b, a)) std::abort();
  if (tamrel::winclient::compareTamrelVersions(a, a) != 0) std::abort();
  return 0;
}
