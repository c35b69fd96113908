#include "transport/ws/ws_frame.h"

#include <cstring>

#include "base/bytes.h"
#include "base/random.h"

namespace tamrel::transport {

const base::Error ErrWSProtocol = base::NewError("tamrel/transport: WebSocket 帧格式违规");
const base::Error ErrWSTooLarge = base::NewError("tamrel/transport: WebSocket 帧超大被拒绝");

namespace {

// Used only when the random source fails; any key is valid on the wire.
constexpr std::array<std::uint8_t, 4> kFallbackMaskKey = {0x5a, 0x3c, 0x96, 0xe1};

constexpr std::uint8_t kFinBit = 0x80;
constexpr std::uint8_t kRsvBits = 0x70;
constexpr std::uint8_t kOpcodeBits = 0x0f;
constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kLengthBits = 0x7f;
constexpr std::uint8_t kLength16 = 126;
constexpr std::uint8_t kLength64 = 127;
constexpr std::uint8_t kMaxControlLength = 125;

// XORs len bytes of in with the key (starting at key index 0) into out.
void Mask(const std::uint8_t* in, std::uint8_t* out, std::size_t len, const std::array<std::uint8_t, 4>& key) {
  if (len == 0) return;
  std::uint64_t wide;
  std::uint8_t pattern[8];
  for (int i = 0; i < 8; ++i) pattern[i] = key[i % 4];
  std::memcpy(&wide, pattern, 8);
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, in + i, 8);
    chunk ^= wide;
    std::memcpy(out + i, &chunk, 8);
  }
  for (; i < len; ++i) out[i] = in[i] ^ key[i % 4];
}

bool IsControl(std::uint8_t opcode) { return opcode >= wsOpClose; }

}  // namespace

base::Error WSError(const base::Error& sentinel, std::string_view detail) {
  return base::WrapText(fmt::format("{}: {}", sentinel.Message(), detail), sentinel);
}

void AppendWSFrame(std::vector<std::uint8_t>& out, std::uint8_t opcode, ConstBytes payload, bool masked) {
  const std::size_t len = payload.size();
  const std::uint8_t mask_bit = masked ? kMaskBit : 0;
  out.push_back(static_cast<std::uint8_t>(kFinBit | opcode));
  if (len < kLength16) {
    out.push_back(static_cast<std::uint8_t>(mask_bit | len));
  } else if (len < 65536) {
    out.push_back(static_cast<std::uint8_t>(mask_bit | kLength16));
    std::uint8_t ext[2];
    base::PutUint16(ext, static_cast<std::uint16_t>(len));
    out.insert(out.end(), ext, ext + 2);
  } else {
    out.push_back(static_cast<std::uint8_t>(mask_bit | kLength64));
    std::uint8_t ext[8];
    base::PutUint64(ext, len);
    out.insert(out.end(), ext, ext + 8);
  }
  if (!masked) {
    out.insert(out.end(), payload.begin(), payload.end());
    return;
  }
  std::array<std::uint8_t, 4> key;
  if (base::RandomBytes(key)) key = kFallbackMaskKey;
  out.insert(out.end(), key.begin(), key.end());
  std::size_t at = out.size();
  out.resize(at + len);
  Mask(payload.data(), out.data() + at, len, key);
}

base::Result<std::optional<WSFrame>> ParseWSFrame(ConstBytes raw, bool wantMasked) {
  if (raw.size() < 2) return std::nullopt;
  const std::uint8_t b0 = raw[0];
  const std::uint8_t b1 = raw[1];
  if ((b0 & kRsvBits) != 0) return base::Fail(WSError(ErrWSProtocol, "RSV 非零（未协商扩展）"));

  WSFrame frame;
  frame.opcode = b0 & kOpcodeBits;
  frame.fin = (b0 & kFinBit) != 0;
  const std::uint8_t code = b1 & kLengthBits;
  std::uint64_t len = code;
  std::size_t at = 2;
  if (code == kLength16) {
    if (raw.size() < 4) return std::nullopt;
    len = base::Uint16(raw.data() + 2);
    at = 4;
  } else if (code == kLength64) {
    if (raw.size() < 10) return std::nullopt;
    len = base::Uint64(raw.data() + 2);
    at = 10;
  }

  if (IsControl(frame.opcode)) {
    if (!frame.fin || code > kMaxControlLength) return base::Fail(WSError(ErrWSProtocol, "控制帧分片或超长"));
    if (frame.opcode != wsOpClose && frame.opcode != wsOpPing && frame.opcode != wsOpPong) {
      return base::Fail(WSError(ErrWSProtocol, fmt::format("保留控制 opcode 0x{:x}", frame.opcode)));
    }
  } else if (frame.opcode != wsOpCont && frame.opcode != wsOpText && frame.opcode != wsOpBinary) {
    return base::Fail(WSError(ErrWSProtocol, fmt::format("保留数据 opcode 0x{:x}", frame.opcode)));
  }

  const bool masked = (b1 & kMaskBit) != 0;
  if (masked != wantMasked) {
    return base::Fail(WSError(ErrWSProtocol, fmt::format("掩码方向违规（masked={}）", masked)));
  }
  if (len > maxWSFramePayload) {
    return base::Fail(WSError(ErrWSTooLarge, fmt::format("载荷 {} > {}", len, maxWSFramePayload)));
  }
  if (masked) {
    if (raw.size() < at + 4) return std::nullopt;
    std::array<std::uint8_t, 4> key;
    std::memcpy(key.data(), raw.data() + at, 4);
    frame.mask = key;
    at += 4;
  }
  frame.headerLen = at;
  frame.payloadLen = static_cast<std::size_t>(len);
  if (raw.size() - at < frame.payloadLen) return std::nullopt;
  if (frame.opcode == wsOpClose && frame.payloadLen == 1) {
    return base::Fail(WSError(ErrWSProtocol, "close 载荷恰 1 字节"));
  }
  return frame;
}

void CopyWSPayload(const WSFrame& frame, const std::uint8_t* payload, std::uint8_t* out) {
  if (frame.payloadLen == 0) return;
  if (frame.mask) {
    Mask(payload, out, frame.payloadLen, *frame.mask);
  } else {
    std::memcpy(out, payload, frame.payloadLen);
  }
}

}  // namespace tamrel::transport
