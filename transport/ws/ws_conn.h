// A WebSocket connection as a plain byte stream: writes go out as binary
// frames of at most wsWriteChunk bytes, reads give the payload bytes of the
// data frames in order, and pings, pongs and close frames are handled
// underneath. The client masks what it sends; a server (test peers) does not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "transport/conn/conn.h"
#include "transport/ws/ws_frame.h"
#include "transport/ws/ws_handshake.h"

namespace tamrel::transport {

// Time allowed to a close frame: ours, and the echo of the peer's.
inline constexpr std::chrono::milliseconds wsCloseWriteTimeout{100};
// Time allowed to a pong. Kept short: the reader waits for it, and a peer
// that cannot take a pong in this long is not reading.
inline constexpr std::chrono::seconds wsPongWriteTimeout{2};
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
  // and other lasting read failures stick, deadline failures do not. Only
  // the latest of the pings read so far is answered, and a pong that cannot
  // be written is dropped without failing the read.
  base::Result<std::size_t> Read(MutableBytes buffer) override;
  base::Result<std::size_t> Write(ConstBytes data) override;
  // Both are forwarded to the stream below and remembered: the replies Read
  // writes (pongs, the close echo) run under deadlines of their own and put
  // the caller's write deadline back afterwards.
  base::Error SetReadDeadline(base::SteadyTime deadline) override;
  base::Error SetWriteDeadline(base::SteadyTime deadline) override;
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
  // One frame, whole; the caller holds wmu_.
  base::Error writeFrameLocked(std::uint8_t opcode, ConstBytes payload);
  enum class Reply { kWritten, kFailed, kLockBusy };
  // A frame the read side owes the peer, written within limit and never past
  // the read deadline, so neither a stale write deadline nor a writer stuck
  // on a full stream holds the reader. kLockBusy when the write lock did not
  // come free in that time (nothing was written).
  Reply writeReply(std::uint8_t opcode, ConstBytes payload, std::chrono::nanoseconds limit);
  // Writes pendingPong_, if any; keeps it only while the write lock is busy.
  void answerPing();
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
  // The payload of the latest ping not yet answered.
  std::optional<std::vector<std::uint8_t>> pendingPong_;

  // The write lock, which the read side's replies wait for only until their
  // deadline. Made of a mutex and a condition variable rather than a
  // timed_mutex, whose timed lock the thread sanitizer does not follow.
  class WriteLock {
   public:
    void lock();
    bool try_lock_until(base::SteadyTime deadline);
    void unlock();

   private:
    std::mutex mu_;
    std::condition_variable released_;
    bool held_ = false;  // under mu_
  };

  WriteLock wmu_;
  std::vector<std::uint8_t> frameBuf_;  // under wmu_

  // Taken after wmu_ when both are held.
  std::mutex deadlineMu_;
  base::SteadyTime readDeadline_ = kNoDeadline;   // under deadlineMu_
  base::SteadyTime writeDeadline_ = kNoDeadline;  // under deadlineMu_, as the caller set it
  // While a reply is written: the deadline in force on the stream for it.
  std::optional<base::SteadyTime> replyDeadline_;  // under deadlineMu_

  std::once_flag closeOnce_;
  base::Error closeErr_;
};

}  // namespace tamrel::transport
