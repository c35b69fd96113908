#include "transport/tls/buffered_tls_stream.h"

#include <chrono>

#include "transport/conn/context_watch.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {
namespace {

// Bytes taken from the stream below per read: a few full TLS records.
constexpr std::size_t tlsReadChunk = 65536;

}  // namespace

base::Error TLSStream::HandshakeContext(const base::Context& ctx) {
  auto cancelled = [] { return base::Wrap(base::ErrCanceled, "tls: handshake"); };
  if (base::Is(ctx.Err(), base::ErrCanceled)) return cancelled();
  ContextWatch watch;
  base::Error err = watch.Start(ctx, [this] {
    base::IgnoreError(SetDeadline(std::chrono::steady_clock::now()),
                      "fails only once the stream is closed, which ends the handshake as well");
  });
  if (err) return base::Wrap(err, "tls: handshake");
  err = Handshake();
  watch.Stop();
  // The watch ends a blocked step with a time-out; a cancellation behind it
  // is the real cause.
  if (IsTimeout(err) && base::Is(ctx.Err(), base::ErrCanceled)) return cancelled();
  return err;
}

bufferedTLSStream::bufferedTLSStream(std::unique_ptr<StreamConn> raw) : raw_(std::move(raw)), inBuf_(tlsReadChunk) {}

bufferedTLSStream::~bufferedTLSStream() = default;

base::Error bufferedTLSStream::Handshake() {
  std::lock_guard readLock(readMu_);
  while (true) {
    TLSStep step;
    {
      std::lock_guard lock(engineMu_);
      step = handshakeStep();
    }
    // Our side's records go out even on failure, so the peer sees the alert.
    base::Error flushErr = flushPending();
    switch (step.outcome) {
      case TLSStep::Outcome::done: return flushErr;
      case TLSStep::Outcome::failed: return step.err;
      case TLSStep::Outcome::closed: return ErrEOF;
      case TLSStep::Outcome::wantRead:
      case TLSStep::Outcome::wantWrite: break;
    }
    if (flushErr) return flushErr;
    if (step.outcome == TLSStep::Outcome::wantRead) {
      if (base::Error err = feedLocked()) return err;
    }
  }
}

std::string bufferedTLSStream::NegotiatedProtocol() const {
  std::lock_guard lock(engineMu_);
  return negotiatedProtocolLocked();
}

base::Result<std::size_t> bufferedTLSStream::Read(MutableBytes buffer) {
  if (buffer.empty()) return 0;
  std::lock_guard readLock(readMu_);
  while (true) {
    TLSStep step;
    bool replies = false;
    {
      std::lock_guard lock(engineMu_);
      step = readStep(buffer);
      replies = pendingWireBytes() > 0;
    }
    // Reading can make records of our own (a key update answer, an alert).
    base::Error flushErr;
    if (replies) {
      flushOwed_.store(true);
      flushErr = flushOwed();
    }
    switch (step.outcome) {
      case TLSStep::Outcome::done: return step.bytes;
      case TLSStep::Outcome::failed: return base::Fail(step.err);
      case TLSStep::Outcome::closed: return base::Fail(ErrEOF);
      case TLSStep::Outcome::wantRead:
      case TLSStep::Outcome::wantWrite: break;
    }
    if (flushErr) return base::Fail(flushErr);
    if (step.outcome == TLSStep::Outcome::wantRead) {
      if (base::Error err = feedLocked()) return base::Fail(err);
    }
  }
}

base::Result<std::size_t> bufferedTLSStream::Write(ConstBytes data) {
  if (data.empty()) return 0;
  TLSStep step;
  base::Error flushErr;
  {
    std::lock_guard writeLock(writeMu_);
    {
      std::lock_guard lock(engineMu_);
      step = writeStep(data);
    }
    flushErr = flushLocked();
  }
  if (!flushErr) flushErr = flushOwed();
  if (step.outcome != TLSStep::Outcome::done) return base::Fail(step.err);
  if (flushErr) return base::Fail(flushErr);
  return data.size();
}

base::Error bufferedTLSStream::feedLocked() {
  auto n = raw_->Read(MutableBytes(inBuf_.data(), inBuf_.size()));
  if (!n) return n.error();
  std::lock_guard lock(engineMu_);
  feedWireBytes(ConstBytes(inBuf_.data(), *n));
  return {};
}

base::Error bufferedTLSStream::flushPending() {
  std::lock_guard writeLock(writeMu_);
  return flushLocked();
}

base::Error bufferedTLSStream::flushOwed() {
  base::Error err;
  while (flushOwed_.load() && writeMu_.try_lock()) {
    flushOwed_.store(false);
    if (base::Error flushErr = flushLocked()) err = flushErr;
    writeMu_.unlock();
  }
  return err;
}

base::Error bufferedTLSStream::flushLocked() {
  {
    std::lock_guard lock(engineMu_);
    outBuf_.resize(pendingWireBytes());
    if (!outBuf_.empty()) takeWireBytes(MutableBytes(outBuf_.data(), outBuf_.size()));
  }
  if (outBuf_.empty()) return {};
  auto n = raw_->Write(ConstBytes(outBuf_.data(), outBuf_.size()));
  return n ? base::Error() : n.error();
}

base::Error bufferedTLSStream::Close() {
  // close_notify only when no write is under way: a write stuck on a peer
  // that does not read must not hold up the close that is meant to end it.
  if (writeMu_.try_lock()) {
    {
      std::lock_guard lock(engineMu_);
      startCloseNotify();
    }
    base::IgnoreError(flushLocked(), "close_notify is a courtesy; closing the stream below is what counts");
    writeMu_.unlock();
  }
  return raw_->Close();
}

base::Error bufferedTLSStream::SetReadDeadline(base::SteadyTime deadline) { return raw_->SetReadDeadline(deadline); }
base::Error bufferedTLSStream::SetWriteDeadline(base::SteadyTime deadline) { return raw_->SetWriteDeadline(deadline); }
base::AddrPort bufferedTLSStream::LocalAddr() const { return raw_->LocalAddr(); }
base::AddrPort bufferedTLSStream::RemoteAddr() const { return raw_->RemoteAddr(); }

}  // namespace tamrel::transport
