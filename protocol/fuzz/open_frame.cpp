// Frame opening on arbitrary bytes, and sealing then opening arbitrary
// payloads, which must give the payload back.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/engine.h"
#include "protocol/session.h"

namespace {

using namespace tamrel::protocol;

constexpr MagicBytes kMagic = {0x5e, 0xa1};
constexpr std::uint64_t kSid = 42;

Key FixedKey(std::uint8_t fill) {
  Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(fill + i);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Key key = FixedKey(1);
  static auto engine = std::move(*NewProtocolEngine(key.span(), kMagic));
  static Session receiver(kSid, FixedKey(2), FixedKey(3), kMagic);
  std::span<const std::uint8_t> in(data, size);

  if (!in.empty() && in[0] == 0) {
    // Round trip through a fresh receiver of the same key.
    auto payload = in.subspan(1);
    auto fresh = std::move(*NewProtocolEngine(key.span(), kMagic));
    auto frame = engine->PackWithSeq(kSid, size, payload);
    if (!frame) return 0;
    auto opened = fresh->Unpack(*frame);
    if (!opened || !std::equal(payload.begin(), payload.end(), opened->Payload.begin(), opened->Payload.end())) {
      std::abort();
    }
    return 0;
  }

  if (FrameSeq(in).has_value() != (in.size() >= frameOverhead)) std::abort();
  if (auto decoded = decodePlaintext(in); decoded && decoded->payload.size() + 1 + decoded->padLen != in.size()) {
    std::abort();
  }
  // Arbitrary bytes are opened for crashes and sanitizer reports; whether
  // they open is not the question here.
  tamrel::base::IgnoreError(engine->Unpack(in), "opened for crashes only");
  tamrel::base::IgnoreError(receiver.Unpack(in), "opened for crashes only");
  std::vector<std::span<const std::uint8_t>> batch;
  for (std::size_t at = 0; at < in.size(); at += 97) batch.push_back(in.subspan(at));
  receiver.UnpackBatch(batch);
  return 0;
}
