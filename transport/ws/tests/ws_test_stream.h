// An in-memory stream for WebSocket tests: what it reads comes from chunks
// the test feeds (one byte at a time by default), what is written to it is
// kept for inspection. Reads block until a chunk, the end, Close or the read
// deadline. Writes honour the write deadline as a socket does: past it they
// fail, and while the test holds writes (a peer that does not read) they
// block until released, the deadline or Close.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "transport/conn/conn.h"
#include "transport/conn/errors.h"
#include "transport/ws/ws_frame.h"

namespace tamrel::transport::wstest {

class ScriptedStream final : public StreamConn {
 public:
  void Feed(ConstBytes bytes, std::size_t chunk = 1) {
    std::lock_guard lock(mu_);
    for (std::size_t off = 0; off < bytes.size(); off += chunk) {
      auto piece = bytes.subspan(off, std::min(chunk, bytes.size() - off));
      chunks_.emplace_back(piece.begin(), piece.end());
    }
    changed_.notify_all();
  }
  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    changed_.notify_all();
  }
  std::vector<std::uint8_t> Written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Every later write fails with ErrWritesRefused.
  void RefuseWrites() {
    std::lock_guard lock(mu_);
    refuseWrites_ = true;
  }
  void HoldWrites(bool hold) {
    std::lock_guard lock(mu_);
    holdWrites_ = hold;
    changed_.notify_all();
  }
  base::SteadyTime WriteDeadline() {
    std::lock_guard lock(mu_);
    return writeDeadline_;
  }
  // Waits until n write calls have begun.
  void WaitForWriteCalls(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return writeDeadlinesSeen_.size() >= n; });
  }
  // The write deadline in force at each write call, in order.
  std::vector<base::SteadyTime> WriteDeadlinesSeen() {
    std::lock_guard lock(mu_);
    return writeDeadlinesSeen_;
  }

  static inline const base::Error ErrWritesRefused = base::NewError("scripted stream: writes refused");

  base::Result<std::size_t> Read(MutableBytes buffer) override {
    std::unique_lock lock(mu_);
    for (;;) {
      if (closed_) return base::Fail(ErrClosed);
      if (!chunks_.empty()) {
        auto& chunk = chunks_.front();
        std::size_t n = std::min(buffer.size(), chunk.size());
        std::copy_n(chunk.begin(), n, buffer.begin());
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (chunk.empty()) chunks_.pop_front();
        return n;
      }
      if (ended_) return base::Fail(ErrEOF);
      if (readDeadline_ == kNoDeadline) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, readDeadline_) == std::cv_status::timeout &&
                 chunks_.empty() && !ended_ && !closed_) {
        return base::Fail(ErrIOTimeout);
      }
    }
  }
  base::Result<std::size_t> Write(ConstBytes data) override {
    std::unique_lock lock(mu_);
    writeDeadlinesSeen_.push_back(writeDeadline_);
    changed_.notify_all();
    for (;;) {
      if (closed_) return base::Fail(ErrClosed);
      if (refuseWrites_) return base::Fail(ErrWritesRefused);
      if (writeDeadline_ != kNoDeadline && std::chrono::steady_clock::now() >= writeDeadline_) {
        return base::Fail(ErrIOTimeout);
      }
      if (!holdWrites_) break;
      if (writeDeadline_ == kNoDeadline) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, writeDeadline_);
      }
    }
    written_.insert(written_.end(), data.begin(), data.end());
    return data.size();
  }
  base::Error SetReadDeadline(base::SteadyTime deadline) override {
    std::lock_guard lock(mu_);
    readDeadline_ = deadline;
    changed_.notify_all();
    return {};
  }
  base::Error SetWriteDeadline(base::SteadyTime deadline) override {
    std::lock_guard lock(mu_);
    writeDeadline_ = deadline;
    changed_.notify_all();
    return {};
  }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return ErrClosed;
    closed_ = true;
    changed_.notify_all();
    return {};
  }
  base::AddrPort LocalAddr() const override { return {}; }
  base::AddrPort RemoteAddr() const override { return {}; }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::vector<std::uint8_t> written_;
  base::SteadyTime readDeadline_{};
  base::SteadyTime writeDeadline_{};
  std::vector<base::SteadyTime> writeDeadlinesSeen_;
  bool ended_ = false;
  bool closed_ = false;
  bool refuseWrites_ = false;
  bool holdWrites_ = false;
};

// The frames a peer would see in bytes, their payloads unmasked; every
// frame must be masked as the client masks.
struct SeenFrame {
  std::uint8_t opcode;
  std::vector<std::uint8_t> payload;
};

inline std::vector<SeenFrame> ClientFrames(const std::vector<std::uint8_t>& bytes) {
  std::vector<SeenFrame> out;
  ConstBytes rest(bytes);
  while (!rest.empty()) {
    auto frame = ParseWSFrame(rest, /*wantMasked=*/true);
    if (!frame || !*frame) break;
    SeenFrame seen{(*frame)->opcode, std::vector<std::uint8_t>((*frame)->payloadLen)};
    CopyWSPayload(**frame, rest.data() + (*frame)->headerLen, seen.payload.data());
    out.push_back(std::move(seen));
    rest = rest.subspan((*frame)->headerLen + (*frame)->payloadLen);
  }
  return out;
}

}  // namespace tamrel::transport::wstest
