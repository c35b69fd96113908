// TLS over any stream connection, with the TLS engine working on memory
// buffers: the stream below does all the waiting, so its deadlines and Close
// bound every TLS call. One thread may read while another writes. No TLS
// library shows through this header, so engines on libraries whose headers
// clash can share it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "transport/conn/conn.h"

namespace tamrel::transport {

// A TLS session over a stream: Handshake is the step a carrier runs under
// its own deadline; afterwards the object is the encrypted stream. A client
// with another client hello implements the same interface.
class TLSStream : public StreamConn {
 public:
  // Runs the whole handshake; bounded by the deadlines of the stream below.
  virtual base::Error Handshake() = 0;
  // The same, also ended by ctx: once ctx is done the stream's deadlines
  // move to now (and stay there), which ends a blocked step. A handshake cut
  // short by cancellation fails with "tls: handshake: context canceled";
  // when ctx's deadline passes the stream's own time-out comes back.
  base::Error HandshakeContext(const base::Context& ctx);
  // The application protocol the server chose (ALPN); empty when none.
  virtual std::string NegotiatedProtocol() const = 0;
};

// What one call into a TLS engine came to.
struct TLSStep {
  enum class Outcome { done, wantRead, wantWrite, closed, failed };

  static TLSStep Done(std::size_t bytes = 0) { return {Outcome::done, bytes, {}}; }
  // A want or the peer's close_notify.
  static TLSStep Of(Outcome outcome) { return {outcome, 0, {}}; }
  static TLSStep Failed(base::Error err) { return {Outcome::failed, 0, std::move(err)}; }

  Outcome outcome = Outcome::failed;
  // For a read that is done: the plaintext bytes it gave.
  std::size_t bytes = 0;
  // For a failure: the engine's own text of it.
  base::Error err;
};

// The stream, locks, buffers and loops around a TLS engine; an engine
// implements only the calls below, each made with the engine lock held and
// never across I/O. Every engine's destructor calls Close() first, while the
// engine that close_notify needs is still there.
class bufferedTLSStream : public TLSStream {
 public:
  bufferedTLSStream(const bufferedTLSStream&) = delete;
  bufferedTLSStream& operator=(const bufferedTLSStream&) = delete;

  base::Error Handshake() final;
  std::string NegotiatedProtocol() const final;

  // ErrEOF once the peer has ended the session (close_notify) or the stream.
  base::Result<std::size_t> Read(MutableBytes buffer) final;
  // Writes all of data as TLS records of at most 16384 bytes each.
  base::Result<std::size_t> Write(ConstBytes data) final;
  base::Error SetReadDeadline(base::SteadyTime deadline) final;
  base::Error SetWriteDeadline(base::SteadyTime deadline) final;
  // Sends close_notify unless a write is in progress, then closes the stream
  // below (which ends any blocked call).
  base::Error Close() final;
  base::AddrPort LocalAddr() const final;
  base::AddrPort RemoteAddr() const final;

 protected:
  explicit bufferedTLSStream(std::unique_ptr<StreamConn> raw);
  ~bufferedTLSStream() override;

  // One step of the handshake.
  virtual TLSStep handshakeStep() = 0;
  // At most buffer.size() bytes of plaintext.
  virtual TLSStep readStep(MutableBytes buffer) = 0;
  // All of data, or a failure: a write after the session ended fails too.
  virtual TLSStep writeStep(ConstBytes data) = 0;
  // The bytes the engine has made for the wire and not yet given out.
  virtual std::size_t pendingWireBytes() const = 0;
  // Takes exactly out.size() of them, out.size() <= pendingWireBytes().
  virtual void takeWireBytes(MutableBytes out) = 0;
  virtual void feedWireBytes(ConstBytes in) = 0;
  // Starts close_notify if the handshake is done and none was sent yet.
  virtual void startCloseNotify() = 0;
  virtual std::string negotiatedProtocolLocked() const = 0;

 private:
  // Feeds one read of the stream below into the TLS engine; caller holds
  // readMu_.
  base::Error feedLocked();
  // Writes the records the engine has produced; caller holds writeMu_.
  base::Error flushLocked();
  base::Error flushPending();
  // Sends the records a read made, through whoever holds writeMu_: a read
  // never waits behind a write that a peer which is not reading holds up,
  // or two ends both writing would each wait for the other to read. The
  // holder of writeMu_ takes over what is owed once its own write is done.
  base::Error flushOwed();

  std::unique_ptr<StreamConn> raw_;
  // The engine is used under engineMu_, never across I/O.
  mutable std::mutex engineMu_;
  // Held across a write below so that records leave in the order made.
  std::mutex writeMu_;
  std::atomic<bool> flushOwed_{false};
  std::vector<std::uint8_t> outBuf_;
  // One reader at a time.
  std::mutex readMu_;
  std::vector<std::uint8_t> inBuf_;
};

}  // namespace tamrel::transport
