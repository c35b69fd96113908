#include "transport/quic/quic_session.h"

#include <algorithm>

#include "transport/conn/context_watch.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {

namespace {

base::SteadyTime Now() { return std::chrono::steady_clock::now(); }

}  // namespace

QuicSession::QuicSession(std::unique_ptr<QuicEngine> engine, std::function<void(ConstBytes)> send,
                         std::function<void()> wake)
    : engine_(std::move(engine)), send_(std::move(send)), wake_(std::move(wake)) {
  emit_ = [this](ConstBytes datagram) {
    outBytes_.insert(outBytes_.end(), datagram.begin(), datagram.end());
    outLens_.push_back(datagram.size());
  };
}

void QuicSession::ProduceLocked() {
  base::IgnoreError(engine_->Produce(emit_, Now()), "the engine keeps its failure for every later call to report");
}

void QuicSession::AfterChangeLocked() {
  changed_.notify_all();
  auto next = engine_->Expiry();
  if (next && (!armed_ || *next < *armed_)) {
    armed_ = next;
    if (!inLoop_) wake_();
  }
}

bool QuicSession::WaitLocked(std::unique_lock<std::mutex>& lock, base::SteadyTime deadline) {
  if (deadline == kNoDeadline) {
    changed_.wait(lock);
    return true;
  }
  if (Now() >= deadline) return false;
  changed_.wait_until(lock, deadline);
  return true;
}

void QuicSession::SendAndUnlock(std::unique_lock<std::mutex>& lock) {
  if (outLens_.empty()) {
    lock.unlock();
    return;
  }
  std::lock_guard send_lock(sendMu_);
  outBytes_.swap(sendingBytes_);
  outLens_.swap(sendingLens_);
  outBytes_.clear();
  outLens_.clear();
  lock.unlock();
  std::size_t at = 0;
  for (std::size_t len : sendingLens_) {
    send_(ConstBytes(sendingBytes_.data() + at, len));
    at += len;
  }
}

void QuicSession::OnDatagram(ConstBytes datagram, const base::AddrPort& from) {
  std::unique_lock lock(mu_);
  inLoop_ = true;
  base::IgnoreError(engine_->Receive(datagram, from, emit_, Now()),
                    "the engine keeps its failure for the stream's callers to report");
  ProduceLocked();
  AfterChangeLocked();
  inLoop_ = false;
  SendAndUnlock(lock);
}

void QuicSession::OnTimer() {
  std::unique_lock lock(mu_);
  auto next = engine_->Expiry();
  auto now = Now();
  if (!next || *next > now) return;
  inLoop_ = true;
  base::IgnoreError(engine_->HandleExpiry(now), "the engine keeps its failure for the stream's callers to report");
  ProduceLocked();
  AfterChangeLocked();
  inLoop_ = false;
  SendAndUnlock(lock);
}

void QuicSession::Flush() {
  std::unique_lock lock(mu_);
  ProduceLocked();
  AfterChangeLocked();
  SendAndUnlock(lock);
}

std::optional<base::SteadyTime> QuicSession::NextTimer() {
  std::lock_guard lock(mu_);
  armed_ = engine_->Expiry();
  return armed_;
}

bool QuicSession::Ended() {
  std::lock_guard lock(mu_);
  return engine_->Ended();
}

base::Error QuicSession::AwaitUnder(const base::Context& ctx,
                                    const std::function<std::optional<base::Error>()>& attempt) {
  {
    std::lock_guard lock(mu_);
    if (auto result = attempt()) return *result;
  }
  // The watch takes mu_ to wake the waiter, so it is started and stopped
  // with mu_ free; the waiter checks ctx under mu_, so no wake-up is lost.
  ContextWatch watch;
  if (base::Error err = watch.Start(ctx, [this] {
        std::lock_guard lock(mu_);
        changed_.notify_all();
      })) {
    return err;
  }
  const base::SteadyTime deadline = ctx.Deadline().value_or(kNoDeadline);
  std::unique_lock lock(mu_);
  for (;;) {
    if (auto result = attempt()) return *result;
    if (base::Error err = ctx.Err()) return err;
    WaitLocked(lock, deadline);
  }
}

base::Error QuicSession::WaitHandshake(const base::Context& ctx) {
  return AwaitUnder(ctx, [this]() -> std::optional<base::Error> {
    if (engine_->Failure()) return engine_->Failure();
    if (engine_->HandshakeCompleted()) return base::Error();
    return std::nullopt;
  });
}

base::Error QuicSession::OpenStream(const base::Context& ctx) {
  return AwaitUnder(ctx, [this]() -> std::optional<base::Error> {
    base::Error err = engine_->OpenStream();
    if (base::Is(err, ErrQuicStreamBlocked)) return std::nullopt;
    return err;
  });
}

base::Error QuicSession::WaitStream(base::SteadyTime deadline) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (engine_->HasStream()) return {};
    if (engine_->Failure()) return engine_->Failure();
    if (!WaitLocked(lock, deadline)) return base::ErrDeadlineExceeded;
  }
}

base::Result<std::size_t> QuicSession::Read(MutableBytes buffer) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return base::Fail(ErrClosed);
    if (buffer.empty()) return 0;
    if (engine_->Readable() > 0) {
      std::size_t n = engine_->Read(buffer);
      // The credit just given may be due to the peer now.
      ProduceLocked();
      AfterChangeLocked();
      SendAndUnlock(lock);
      return n;
    }
    if (engine_->FinReceived()) return base::Fail(ErrEOF);
    if (engine_->StreamFailure()) return base::Fail(engine_->StreamFailure());
    if (engine_->Failure()) return base::Fail(engine_->Failure());
    if (!WaitLocked(lock, readDeadline_)) return base::Fail(ErrIOTimeout);
  }
}

base::Result<std::size_t> QuicSession::Write(ConstBytes data) {
  std::lock_guard write_lock(writeMu_);
  std::unique_lock lock(mu_);
  std::size_t done = 0;
  while (done < data.size()) {
    if (closed_) return base::Fail(ErrClosed);
    if (engine_->StreamFailure()) return base::Fail(engine_->StreamFailure());
    if (engine_->Failure()) return base::Fail(engine_->Failure());
    std::size_t outstanding = engine_->Unacknowledged();
    if (outstanding < quicSendBufferLimit) {
      std::size_t take = std::min(quicSendBufferLimit - outstanding, data.size() - done);
      engine_->QueueSend(data.subspan(done, take));
      done += take;
      ProduceLocked();
      AfterChangeLocked();
      SendAndUnlock(lock);
      lock.lock();
      continue;
    }
    if (!WaitLocked(lock, writeDeadline_)) return base::Fail(ErrIOTimeout);
  }
  return data.size();
}

base::Error QuicSession::SetReadDeadline(base::SteadyTime deadline) {
  std::lock_guard lock(mu_);
  readDeadline_ = deadline;
  changed_.notify_all();
  return {};
}

base::Error QuicSession::SetWriteDeadline(base::SteadyTime deadline) {
  std::lock_guard lock(mu_);
  writeDeadline_ = deadline;
  changed_.notify_all();
  return {};
}

base::Error QuicSession::CloseStream() {
  std::unique_lock lock(mu_);
  if (closed_) return ErrClosed;
  closed_ = true;
  changed_.notify_all();
  base::Error result = engine_->StreamFailure();
  if (engine_->Ended() || !engine_->HasStream()) return result;
  engine_->QueueFin();
  ProduceLocked();
  AfterChangeLocked();
  SendAndUnlock(lock);
  lock.lock();
  // The connection close that follows would discard whatever is still in
  // flight, the end of the stream included. Like any farewell of a closing
  // stream, the wait ends at the write deadline, which a closer that cannot
  // wait moves to now.
  const auto flush_until = Now() + quicCloseFlushTimeout;
  while (!engine_->FinAcknowledged() && !engine_->Ended() && !engine_->StreamFailure()) {
    auto until = writeDeadline_ == kNoDeadline ? flush_until : std::min(flush_until, writeDeadline_);
    if (!WaitLocked(lock, until)) break;
  }
  engine_->StopReading(0);
  ProduceLocked();
  AfterChangeLocked();
  SendAndUnlock(lock);
  return result;
}

void QuicSession::CloseConnection(std::uint64_t code, std::string_view reason) {
  std::unique_lock lock(mu_);
  engine_->CloseWithError(code, reason, emit_, Now());
  changed_.notify_all();
  SendAndUnlock(lock);
}

std::optional<QuicCloseInfo> QuicSession::WaitPeerClose(base::SteadyTime deadline) {
  std::unique_lock lock(mu_);
  while (!engine_->PeerClose() && WaitLocked(lock, deadline)) {
  }
  return engine_->PeerClose();
}

bool QuicSession::FinReceived() {
  std::lock_guard lock(mu_);
  return engine_->FinReceived();
}

}  // namespace tamrel::transport
