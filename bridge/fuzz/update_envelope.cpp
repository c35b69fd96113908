// Arbitrary bytes as the update-check endpoint's reply body. The decoder
// must refuse or accept without crashing, always say why it refused, and
// never hand on an offer from a reply that did not say "ok".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/update_envelope.h"

using namespace tamrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto offer = bridge::decodeUpdateEnvelope(body);
  if (!offer && offer.error().Message().empty()) __builtin_trap();
  if (offer && body.find("true") == std::string_view::npos) __builtin_trap();
  return 0;
}
