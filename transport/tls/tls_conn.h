// TLS over any stream connection, with OpenSSL working on memory buffers:
// the stream below does all the waiting, so its deadlines and Close bound
// every TLS call. One thread may read while another writes.
#pragma once

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "transport/conn/conn.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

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

class TLSConn final : public TLSStream {
 public:
  // Takes ownership of raw and of ssl, which is configured for its role and
  // has no I/O attached yet.
  TLSConn(std::unique_ptr<StreamConn> raw, SSL* ssl);
  ~TLSConn() override;
  TLSConn(const TLSConn&) = delete;
  TLSConn& operator=(const TLSConn&) = delete;

  base::Error Handshake() override;
  std::string NegotiatedProtocol() const override;

  // ErrEOF once the peer has ended the session (close_notify) or the stream.
  base::Result<std::size_t> Read(MutableBytes buffer) override;
  // Writes all of data as TLS records of at most 16384 bytes each.
  base::Result<std::size_t> Write(ConstBytes data) override;
  base::Error SetReadDeadline(base::SteadyTime deadline) override;
  base::Error SetWriteDeadline(base::SteadyTime deadline) override;
  // Sends close_notify unless a write is in progress, then closes the stream
  // below (which ends any blocked call).
  base::Error Close() override;
  base::AddrPort LocalAddr() const override;
  base::AddrPort RemoteAddr() const override;

 private:
  // Feeds one read of the stream below into the TLS engine.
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
  // ssl_, rbio_ and wbio_ are used under engineMu_, never across I/O.
  mutable std::mutex engineMu_;
  SSL* ssl_;
  BIO* rbio_;
  BIO* wbio_;
  // Held across a write below so that records leave in the order made.
  std::mutex writeMu_;
  std::atomic<bool> flushOwed_{false};
  std::vector<std::uint8_t> outBuf_;
  // One reader at a time.
  std::mutex readMu_;
  std::vector<std::uint8_t> inBuf_;
};

// The text of the failure OpenSSL reports on this thread ("tls: ..."),
// clearing its error queue.
base::Error TLSError(SSL* ssl, std::string_view fallback);

}  // namespace tamrel::transport
