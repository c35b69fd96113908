// Arbitrary packets through both checks of the virtual-IP guard, each
// followed by its mirror image (addresses and ports swapped) the other way,
// so replies on the flows the fuzzer opens reach the mapping paths. No check
// may read outside its packet, change its length or touch a byte other than
// an address and the checksums over it, and a header that verified before a
// rewrite must verify after it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "bridge/guard_packet.h"
#include "bridge/vip_guard_core.h"

using namespace tamrel;

namespace {

constexpr std::uint32_t kVIP = 0x0A420007;  // 10.66.0.7

std::uint32_t headerSum(std::span<const std::uint8_t> p) {
  const std::size_t h = static_cast<std::size_t>(p[0] & 0x0F) * 4;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < h; i += 2) sum += base::Uint16(&p[i]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

void checkRewrite(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
  if (before.size() != after.size()) __builtin_trap();
  if (before == after) return;
  // Only a packet the parser accepted is rewritten, so its header is there.
  const std::size_t h = static_cast<std::size_t>(before[0] & 0x0F) * 4;
  std::size_t changed_after_header = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (i < 10 || (i >= 20 && i < h)) __builtin_trap();
    if (i >= h) ++changed_after_header;
  }
  if (changed_after_header > 2) __builtin_trap();
  if (headerSum(before) == 0xFFFF && headerSum(after) != 0xFFFF) __builtin_trap();
}

std::vector<std::uint8_t> mirror(std::vector<std::uint8_t> p) {
  if (p.size() < 20) return p;
  for (std::size_t i = 12; i < 16; ++i) std::swap(p[i], p[i + 4]);
  const std::size_t h = static_cast<std::size_t>(p[0] & 0x0F) * 4;
  if (h >= 20 && p.size() >= h + 4) {
    std::swap(p[h], p[h + 2]);
    std::swap(p[h + 1], p[h + 3]);
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::ManualClock clock;
  // The core never touches its inner device; the device layer does.
  static bridge::vipGuardCore core(nullptr, kVIP, clock);
  if (size == 0) return 0;
  // The first byte steers: the direction and how far the clock moves.
  const std::uint8_t steer = data[0];
  clock.Advance(std::chrono::seconds(steer >> 2));
  std::vector<std::uint8_t> packet(data + 1, data + size);

  auto up = [&](std::vector<std::uint8_t>& p) {
    const std::vector<std::uint8_t> before = p;
    base::LazyNow now(clock);
    core.uplink(p, now);
    checkRewrite(before, p);
  };
  auto down = [&](std::vector<std::uint8_t>& p) {
    base::LazyNow now(clock);
    auto rewrite = core.downlinkRewrite(p, now);
    if (!rewrite) return;
    std::vector<std::uint8_t> copy = p;
    bridge::rewriteIPv4Addr(copy, *rewrite);
    checkRewrite(p, copy);
  };
  std::vector<std::uint8_t> reply = mirror(packet);
  if (steer & 1) {
    up(packet);
    down(reply);
  } else {
    down(packet);
    up(reply);
  }
  return 0;
}
