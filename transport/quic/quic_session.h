// A QUIC connection shared by the thread that serves its socket (QuicLoop)
// and the tasks that use its stream: the engine under one lock, and blocking
// stream reads and writes with deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/netip.h"
#include "transport/conn/conn.h"
#include "transport/quic/quic_ngtcp2.h"

namespace tamrel::transport {

// Stream bytes a writer may have outstanding (queued or unacknowledged)
// before Write waits.
inline constexpr std::size_t quicSendBufferLimit = 1024 * 1024;
// How long closing the stream waits for the peer to acknowledge the end of
// the stream before the connection is closed.
inline constexpr std::chrono::milliseconds quicCloseFlushTimeout{1000};

class QuicSession {
 public:
  // send puts one datagram on the wire; wake tells the serving loop that the
  // connection's next timer moved earlier. Both may be called under the lock.
  QuicSession(std::unique_ptr<QuicEngine> engine, std::function<void(ConstBytes)> send,
              std::function<void()> wake);

  // The serving loop's side.
  void OnDatagram(ConstBytes datagram, const base::AddrPort& from);
  void OnTimer();
  // Sends what is due now (the client's first flight).
  void Flush();
  std::optional<base::SteadyTime> NextTimer();
  // True once the connection is over and nothing more will be sent.
  bool Ended();

  // Waits for the handshake until ctx is done: the connection's failure, or
  // ctx's error (base::ErrDeadlineExceeded, base::ErrCanceled).
  base::Error WaitHandshake(const base::Context& ctx);
  // Opens the stream, waiting while the peer allows none until ctx is done.
  base::Error OpenStream(const base::Context& ctx);
  // Waits until the peer has opened the stream (a server's side).
  base::Error WaitStream(base::SteadyTime deadline);

  base::Result<std::size_t> Read(MutableBytes buffer);
  base::Result<std::size_t> Write(ConstBytes data);
  base::Error SetReadDeadline(base::SteadyTime deadline);
  base::Error SetWriteDeadline(base::SteadyTime deadline);

  // Ends the sending half (the peer reads the end of the stream, flushed for
  // up to quicCloseFlushTimeout or until the write deadline) and stops
  // reading with code 0; blocked and later stream calls fail with ErrClosed.
  base::Error CloseStream();
  // Closes the connection with an application error; idempotent.
  void CloseConnection(std::uint64_t code, std::string_view reason);

  // What the peer did, for test peers: its close, once it came (waiting
  // until deadline), and whether the end of its stream arrived.
  std::optional<QuicCloseInfo> WaitPeerClose(base::SteadyTime deadline);
  bool FinReceived();

 private:
  // Under mu_.
  void ProduceLocked();
  void AfterChangeLocked();
  bool WaitLocked(std::unique_lock<std::mutex>& lock, base::SteadyTime deadline);
  // Runs attempt under mu_ until it gives a result, waiting for a change in
  // between, or until ctx is done (its error then).
  base::Error AwaitUnder(const base::Context& ctx, const std::function<std::optional<base::Error>()>& attempt);
  // Lets go of mu_ and sends what the engine produced meanwhile, so that the
  // serving loop is not held up by another thread's sending; datagrams still
  // leave in the order made.
  void SendAndUnlock(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable changed_;
  std::unique_ptr<QuicEngine> engine_;
  std::function<void(ConstBytes)> send_;
  std::function<void()> wake_;
  QuicEngine::Emit emit_;
  std::optional<base::SteadyTime> armed_;  // the timer the loop last saw
  bool inLoop_ = false;                   // the loop itself is calling: it re-arms anyway
  // Produced datagrams back to back, and their lengths (under mu_); the
  // batch being sent (under sendMu_).
  std::vector<std::uint8_t> outBytes_;
  std::vector<std::size_t> outLens_;
  std::mutex sendMu_;
  std::vector<std::uint8_t> sendingBytes_;
  std::vector<std::size_t> sendingLens_;
  base::SteadyTime readDeadline_{};
  base::SteadyTime writeDeadline_{};
  bool closed_ = false;
  // Keeps the bytes of one Write together when it has to wait for room.
  std::mutex writeMu_;
};

}  // namespace tamrel::transport
