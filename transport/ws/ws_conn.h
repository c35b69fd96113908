// A WebSocket connection as a plain byte stream: writes go out as binary
// frames of at most wsWriteChunk bytes, reads give the payload bytes of the
// data frames in order, and pings, pongs and close frames are handled
// underneath. The client masks what it sends; a server (test peers) does not.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "transport/conn/conn.h"
#include "transport/ws/ws_frame.h"
#include "transport/ws/ws_handshake.h"

namespace tamrel::transport {

// Time allowed to the close frame.
inline constexpr std::chrono::milliseconds wsCloseWriteTimeout{100};
// Bytes asked of the stream below by one read.
inline constexpr std::size_t wsReadChunk = 32768;

class WSConn final : public StreamConn {
 public:
  // Owns conn; br is the reader that read the upgrade over conn, so bytes
  // that came right behind it are not lost.
  WSConn(std::unique_ptr<StreamConn> conn, std::unique_ptr<WSBufferedReader> br, bool client);
  ~WSConn() override;
  WSConn(const WSConn&) = delete;
  WSConn& operator=(const WSConn&) = delete;

  // ErrEOF after the peer's close frame (answered first); framing failures
  // and other lasting read failures stick, deadline failures do not.
  base::Result<std::size_t> Read(MutableBytes buffer) override;
  base::Result<std::size_t> Write(ConstBytes data) override;
  base::Error SetReadDeadline(base::SteadyTime deadline) override { return conn_->SetReadDeadline(deadline); }
  base::Error SetWriteDeadline(base::SteadyTime deadline) override { return conn_->SetWriteDeadline(deadline); }
  // Sends a close frame with status 1000 (within wsCloseWriteTimeout) and
  // closes the stream below without waiting for the answer. Runs once;
  // later calls give the first result.
  base::Error Close() override;
  base::AddrPort LocalAddr() const override { return conn_->LocalAddr(); }
  base::AddrPort RemoteAddr() const override { return conn_->RemoteAddr(); }

 private:
  enum class Parsed { kNeedMore, kData };
  // Handles frames in raw_ until a data frame or the end of what is there.
  base::Result<Parsed> parseFrames();
  // One frame, whole, under wmu_.
  base::Error writeFrame(std::uint8_t opcode, ConstBytes payload);
  void appendRaw(std::size_t n);

  std::unique_ptr<StreamConn> conn_;
  std::unique_ptr<WSBufferedReader> br_;
  const bool client_;

  // Read side: one reader at a time, no lock.
  std::vector<std::uint8_t> raw_;
  std::size_t rawPos_ = 0;
  std::vector<std::uint8_t> decoded_;
  std::size_t decodedPos_ = 0;
  base::Error readErr_;

  std::mutex wmu_;
  std::vector<std::uint8_t> frameBuf_;  // under wmu_

  std::once_flag closeOnce_;
  base::Error closeErr_;
};

}  // namespace tamrel::transport
