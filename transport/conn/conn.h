// The two connection shapes every carrier offers and every layer above uses:
// a packet connection (one datagram or frame per call, with its peer address)
// and a byte stream. Deadlines are absolute points on the steady clock that any
// thread may move at any time; Close from another thread wakes a blocked call,
// which then fails with ErrClosed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/clock.h"
#include "base/error.h"
#include "base/netip.h"

namespace tamrel::transport {

// The zero time point: as a deadline it means "none" and clears one.
inline constexpr base::SteadyTime kNoDeadline{};

using ConstBytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

struct PacketRead {
  std::size_t n = 0;   // bytes placed in the caller's buffer
  base::AddrPort from;  // the sender
};

class PacketConn {
 public:
  virtual ~PacketConn() = default;

  // Blocks until one packet arrives, the read deadline passes (ErrIOTimeout)
  // or the connection is closed (ErrClosed). A packet longer than the buffer
  // is cut to the buffer's length.
  virtual base::Result<PacketRead> ReadFrom(MutableBytes buffer) = 0;
  // Sends one packet to the address; gives its length.
  virtual base::Result<std::size_t> WriteTo(ConstBytes packet, const base::AddrPort& to) = 0;

  // kNoDeadline clears. Changing a deadline wakes a call blocked on the old one.
  virtual base::Error SetReadDeadline(base::SteadyTime deadline) = 0;
  virtual base::Error SetWriteDeadline(base::SteadyTime deadline) = 0;

  // Safe from any thread and more than once; later calls give ErrClosed.
  virtual base::Error Close() = 0;
  virtual base::AddrPort LocalAddr() const = 0;
};

class StreamConn {
 public:
  virtual ~StreamConn() = default;

  // Gives at least one byte (for a non-empty buffer), or fails: ErrEOF at a
  // clean end of the stream, ErrIOTimeout past the read deadline, ErrClosed
  // after Close, or the system's error (errno category) such as a reset.
  virtual base::Result<std::size_t> Read(MutableBytes buffer) = 0;
  // Writes all of data or fails; on success the count is data's length.
  virtual base::Result<std::size_t> Write(ConstBytes data) = 0;
  // Writes the buffers in order as one stream of bytes, all or failure, in as
  // few system calls as the connection allows. The default writes one by one.
  virtual base::Result<std::size_t> WriteVectored(std::span<const ConstBytes> buffers);

  // kNoDeadline clears. Changing a deadline wakes a call blocked on the old one.
  virtual base::Error SetReadDeadline(base::SteadyTime deadline) = 0;
  virtual base::Error SetWriteDeadline(base::SteadyTime deadline) = 0;
  // Both deadlines; the first failure is given.
  base::Error SetDeadline(base::SteadyTime deadline);

  // Safe from any thread and more than once; later calls give ErrClosed.
  virtual base::Error Close() = 0;
  virtual base::AddrPort LocalAddr() const = 0;
  virtual base::AddrPort RemoteAddr() const = 0;
};

}  // namespace tamrel::transport
