#include "transport/ws/ws_conn.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {

namespace {

// The normal-closure status our close frame carries.
constexpr std::uint16_t kCloseNormal = 1000;
// raw_ is compacted once this much of it has been parsed.
constexpr std::size_t kCompactAt = 65536;

// The earlier of two deadlines, kNoDeadline being the latest of all.
base::SteadyTime Earlier(base::SteadyTime a, base::SteadyTime b) {
  if (a == kNoDeadline) return b;
  if (b == kNoDeadline) return a;
  return std::min(a, b);
}

}  // namespace

void WSConn::WriteLock::lock() {
  std::unique_lock lock(mu_);
  released_.wait(lock, [this] { return !held_; });
  held_ = true;
}

bool WSConn::WriteLock::try_lock_until(base::SteadyTime deadline) {
  std::unique_lock lock(mu_);
  if (!released_.wait_until(lock, deadline, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

void WSConn::WriteLock::unlock() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  released_.notify_one();
}

WSConn::WSConn(std::unique_ptr<StreamConn> conn, std::unique_ptr<WSBufferedReader> br, bool client)
    : conn_(std::move(conn)), br_(std::move(br)), client_(client) {}

WSConn::~WSConn() { base::IgnoreError(Close(), "a destructor has no one to report to"); }

base::Error WSConn::writeFrameLocked(std::uint8_t opcode, ConstBytes payload) {
  frameBuf_.clear();
  AppendWSFrame(frameBuf_, opcode, payload, client_);
  auto n = conn_->Write(frameBuf_);
  return n ? base::Error() : n.error();
}

WSConn::Reply WSConn::writeReply(std::uint8_t opcode, ConstBytes payload, std::chrono::nanoseconds limit) {
  base::SteadyTime until = std::chrono::steady_clock::now() + limit;
  {
    std::lock_guard lock(deadlineMu_);
    until = Earlier(until, readDeadline_);
  }
  std::unique_lock write(wmu_, until);
  if (!write.owns_lock()) return Reply::kLockBusy;
  {
    std::lock_guard lock(deadlineMu_);
    if (conn_->SetWriteDeadline(until)) return Reply::kFailed;
    replyDeadline_ = until;
  }
  base::Error err = writeFrameLocked(opcode, payload);
  std::lock_guard lock(deadlineMu_);
  replyDeadline_.reset();
  base::IgnoreError(conn_->SetWriteDeadline(writeDeadline_),
                    "fails only once the stream is closed, when no later write can succeed anyway");
  return err ? Reply::kFailed : Reply::kWritten;
}

void WSConn::answerPing() {
  if (!pendingPong_) return;
  // A failed pong is not a failed read: the peer may close over a missing
  // pong, and then the read side hears of it in its own terms.
  if (writeReply(wsOpPong, *pendingPong_, wsPongWriteTimeout) != Reply::kLockBusy) pendingPong_.reset();
}

base::Error WSConn::SetReadDeadline(base::SteadyTime deadline) {
  std::lock_guard lock(deadlineMu_);
  readDeadline_ = deadline;
  return conn_->SetReadDeadline(deadline);
}

base::Error WSConn::SetWriteDeadline(base::SteadyTime deadline) {
  std::lock_guard lock(deadlineMu_);
  writeDeadline_ = deadline;
  if (replyDeadline_) {
    // A reply is on the stream under its own deadline: an earlier one (a
    // caller cutting writes short) applies to it too; a later one waits
    // until the reply puts the caller's deadline back.
    if (Earlier(deadline, *replyDeadline_) == *replyDeadline_) return {};
    replyDeadline_ = deadline;
  }
  return conn_->SetWriteDeadline(deadline);
}

base::Result<std::size_t> WSConn::Write(ConstBytes data) {
  std::lock_guard lock(wmu_);
  for (std::size_t off = 0; off < data.size(); off += wsWriteChunk) {
    frameBuf_.clear();
    AppendWSFrame(frameBuf_, wsOpBinary, data.subspan(off, std::min(wsWriteChunk, data.size() - off)), client_);
    auto n = conn_->Write(frameBuf_);
    if (!n) return base::Fail(n.error());
  }
  return data.size();
}

base::Result<WSConn::Parsed> WSConn::parseFrames() {
  for (;;) {
    ConstBytes pending(raw_.data() + rawPos_, raw_.size() - rawPos_);
    auto parsed = ParseWSFrame(pending, /*wantMasked=*/!client_);
    if (!parsed) return base::Fail(parsed.error());
    if (!*parsed) return Parsed::kNeedMore;
    const WSFrame& frame = **parsed;
    const std::uint8_t* payload = pending.data() + frame.headerLen;
    rawPos_ += frame.headerLen + frame.payloadLen;

    switch (frame.opcode) {
      case wsOpCont:
      case wsOpText:
      case wsOpBinary: {
        // Fragments and text frames simply continue the byte stream.
        std::size_t at = decoded_.size();
        decoded_.resize(at + frame.payloadLen);
        CopyWSPayload(frame, payload, decoded_.data() + at);
        return Parsed::kData;
      }
      case wsOpPing: {
        // A pong answers every ping before it, so only the latest is kept.
        pendingPong_.emplace(frame.payloadLen);
        CopyWSPayload(frame, payload, pendingPong_->data());
        break;
      }
      case wsOpPong:
        break;
      case wsOpClose: {
        std::vector<std::uint8_t> body(frame.payloadLen);
        CopyWSPayload(frame, payload, body.data());
        // The peer is going away; whether our answer reaches it changes nothing.
        writeReply(wsOpClose, body, wsCloseWriteTimeout);
        return base::Fail(ErrEOF);
      }
    }
  }
}

void WSConn::appendRaw(std::size_t n) { raw_.resize(raw_.size() - wsReadChunk + n); }

base::Result<std::size_t> WSConn::Read(MutableBytes buffer) {
  for (;;) {
    if (decodedPos_ < decoded_.size()) {
      std::size_t n = std::min(buffer.size(), decoded_.size() - decodedPos_);
      std::memcpy(buffer.data(), decoded_.data() + decodedPos_, n);
      decodedPos_ += n;
      if (decodedPos_ == decoded_.size()) {
        decoded_.clear();
        decodedPos_ = 0;
      }
      return n;
    }
    if (readErr_) return base::Fail(readErr_);

    auto parsed = parseFrames();
    if (!parsed) {
      readErr_ = parsed.error();
      return base::Fail(readErr_);
    }
    if (rawPos_ == raw_.size()) {
      raw_.clear();
      rawPos_ = 0;
    } else if (rawPos_ >= kCompactAt) {
      raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(rawPos_));
      rawPos_ = 0;
    }
    answerPing();
    if (*parsed == Parsed::kData) continue;

    std::size_t at = raw_.size();
    raw_.resize(at + wsReadChunk);
    auto n = br_->Read(MutableBytes(raw_.data() + at, wsReadChunk));
    if (n) {
      appendRaw(*n);
      continue;
    }
    appendRaw(0);
    if (IsTimeout(n.error())) return base::Fail(n.error());
    readErr_ = base::Is(n.error(), ErrEOF) && rawPos_ < raw_.size() ? ErrUnexpectedEOF : n.error();
    return base::Fail(readErr_);
  }
}

base::Error WSConn::Close() {
  std::call_once(closeOnce_, [this] {
    std::uint8_t status[2];
    base::PutUint16(status, kCloseNormal);
    // Set before taking the write lock: it also cuts short a write that holds it.
    base::IgnoreError(SetWriteDeadline(std::chrono::steady_clock::now() + wsCloseWriteTimeout),
                      "fails only once the stream is closed, and closing it is what follows");
    {
      std::lock_guard lock(wmu_);
      base::IgnoreError(writeFrameLocked(wsOpClose, status),
                        "the close frame is a courtesy; the peer's reply is not awaited");
    }
    closeErr_ = conn_->Close();
  });
  return closeErr_;
}

}  // namespace tamrel::transport
