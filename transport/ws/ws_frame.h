// WebSocket frames (RFC 6455) as the carrier writes and accepts them: the
// constants, the sentinel errors every framing failure wraps, building one
// frame, and recognising one complete received frame at the start of a buffer.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "transport/conn/conn.h"

namespace tamrel::transport {

inline constexpr std::uint8_t wsOpCont = 0;
inline constexpr std::uint8_t wsOpText = 1;
inline constexpr std::uint8_t wsOpBinary = 2;
inline constexpr std::uint8_t wsOpClose = 8;
inline constexpr std::uint8_t wsOpPing = 9;
inline constexpr std::uint8_t wsOpPong = 10;
// Largest payload accepted in one received frame.
inline constexpr std::uint64_t maxWSFramePayload = 1048576;
// Largest payload of one sent frame.
inline constexpr std::size_t wsWriteChunk = 32768;
// Handshake time limit when the caller gives none.
inline constexpr std::chrono::seconds wsHandshakeTimeout{5};

extern const base::Error ErrWSProtocol;  // "tamrel/transport: WebSocket 帧格式违规"
extern const base::Error ErrWSTooLarge;  // "tamrel/transport: WebSocket 帧超大被拒绝"

// A failure of the WebSocket protocol: "<sentinel text>: detail", testable as
// sentinel.
base::Error WSError(const base::Error& sentinel, std::string_view detail);

// Appends one frame with FIN set and the shortest length form. masked (the
// client's side) draws a fresh masking key and masks the payload.
void AppendWSFrame(std::vector<std::uint8_t>& out, std::uint8_t opcode, ConstBytes payload, bool masked);

// One complete frame at the start of a received buffer.
struct WSFrame {
  std::uint8_t opcode = 0;
  bool fin = false;
  std::size_t headerLen = 0;   // bytes before the payload, masking key included
  std::size_t payloadLen = 0;
  std::optional<std::array<std::uint8_t, 4>> mask;
};

// Recognises the frame at the start of raw. None while more bytes are
// needed; a failure for a frame this side must refuse (reserved bits,
// reserved opcodes, fragmented or long control frames, a masking direction
// other than wantMasked, a payload above maxWSFramePayload — refused as soon
// as its length is known — or a close frame of exactly one byte).
base::Result<std::optional<WSFrame>> ParseWSFrame(ConstBytes raw, bool wantMasked);

// Copies a frame's payload out of raw (its first byte at payload), unmasking it.
void CopyWSPayload(const WSFrame& frame, const std::uint8_t* payload, std::uint8_t* out);

}  // namespace tamrel::transport
