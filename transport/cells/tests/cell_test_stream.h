// An in-memory stream pair for the cell and shaper tests: each direction is a
// byte queue with an optional capacity (a peer that does not read blocks the
// writer), deadlines that wake blocked calls, a hook that limits how much one
// Read gives (to cut the stream at arbitrary points), a log of the lengths
// of the writes that reached it, and a count of the writers waiting for room
// that a test can wait on.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "transport/conn/conn.h"
#include "transport/conn/errors.h"

namespace tamrel::transport::testpipe {

struct PipeShared {
  std::mutex mu;
  std::condition_variable cv;
};

struct Direction {
  std::deque<std::uint8_t> bytes;
  std::size_t capacity = std::numeric_limits<std::size_t>::max();
  bool eof = false;                 // the writer closed
  base::Error writeFailure;         // every write fails with it when set
  std::vector<std::size_t> writes;  // lengths of the writes that went in whole
  int waitingWriters = 0;           // writes blocked for want of room right now
};

// How long a test waits for the pipe to reach a state before it gives up.
inline constexpr std::chrono::seconds pipeWaitLimit{5};

class MemStream final : public StreamConn {
 public:
  MemStream(std::shared_ptr<PipeShared> shared, std::shared_ptr<Direction> in, std::shared_ptr<Direction> out,
            base::AddrPort local, base::AddrPort remote)
      : shared_(std::move(shared)), in_(std::move(in)), out_(std::move(out)), local_(local), remote_(remote) {}
  ~MemStream() override { base::IgnoreError(Close(), "a second close only says it was closed already"); }

  base::Result<std::size_t> Read(MutableBytes buffer) override {
    std::unique_lock lock(shared_->mu);
    while (true) {
      if (closed_) return base::Fail(ErrClosed);
      if (!in_->bytes.empty()) break;
      if (in_->eof) return base::Fail(ErrEOF);
      if (!waitLocked(lock, readDeadline_)) return base::Fail(ErrIOTimeout);
    }
    std::size_t n = std::min(buffer.size(), in_->bytes.size());
    if (readChunk_) n = std::clamp<std::size_t>(readChunk_(), 1, n);
    std::copy_n(in_->bytes.begin(), n, buffer.begin());
    in_->bytes.erase(in_->bytes.begin(), in_->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    shared_->cv.notify_all();
    return n;
  }

  base::Result<std::size_t> Write(ConstBytes data) override {
    std::unique_lock lock(shared_->mu);
    std::size_t off = 0;
    while (off < data.size()) {
      if (closed_) return base::Fail(ErrClosed);
      if (out_->writeFailure) return base::Fail(out_->writeFailure);
      std::size_t room = out_->capacity - std::min(out_->capacity, out_->bytes.size());
      if (room == 0) {
        ++out_->waitingWriters;
        shared_->cv.notify_all();
        bool inTime = waitLocked(lock, writeDeadline_);
        --out_->waitingWriters;
        if (!inTime) return base::Fail(ErrIOTimeout);
        continue;
      }
      std::size_t n = std::min(room, data.size() - off);
      out_->bytes.insert(out_->bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(off),
                         data.begin() + static_cast<std::ptrdiff_t>(off + n));
      off += n;
      shared_->cv.notify_all();
    }
    out_->writes.push_back(data.size());
    return data.size();
  }

  base::Error SetReadDeadline(base::SteadyTime deadline) override {
    std::lock_guard lock(shared_->mu);
    readDeadline_ = deadline;
    shared_->cv.notify_all();
    return {};
  }
  base::Error SetWriteDeadline(base::SteadyTime deadline) override {
    std::lock_guard lock(shared_->mu);
    writeDeadline_ = deadline;
    shared_->cv.notify_all();
    return {};
  }
  base::Error Close() override {
    std::lock_guard lock(shared_->mu);
    if (closed_) return ErrClosed;
    closed_ = true;
    out_->eof = true;
    shared_->cv.notify_all();
    return {};
  }
  base::AddrPort LocalAddr() const override { return local_; }
  base::AddrPort RemoteAddr() const override { return remote_; }

  // Limits every later Read to what chunk() gives (at least 1 byte).
  void SetReadChunker(std::function<std::size_t()> chunk) {
    std::lock_guard lock(shared_->mu);
    readChunk_ = std::move(chunk);
  }

 private:
  // Waits for a change; false once the deadline has passed.
  bool waitLocked(std::unique_lock<std::mutex>& lock, const base::SteadyTime& deadline) {
    if (deadline == kNoDeadline) {
      shared_->cv.wait(lock);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    shared_->cv.wait_until(lock, deadline);
    return true;
  }

  std::shared_ptr<PipeShared> shared_;
  std::shared_ptr<Direction> in_;
  std::shared_ptr<Direction> out_;
  base::AddrPort local_;
  base::AddrPort remote_;
  base::SteadyTime readDeadline_{};
  base::SteadyTime writeDeadline_{};
  std::function<std::size_t()> readChunk_;
  bool closed_ = false;
};

// The two ends of one in-memory stream and the directions between them, for
// the test to inspect or to change (capacity, failures) under Lock().
struct MemPipe {
  std::shared_ptr<PipeShared> shared = std::make_shared<PipeShared>();
  std::shared_ptr<Direction> aToB = std::make_shared<Direction>();
  std::shared_ptr<Direction> bToA = std::make_shared<Direction>();
  std::unique_ptr<MemStream> a;
  std::unique_ptr<MemStream> b;

  MemPipe() {
    auto addrA = *base::ParseAddrPort("127.0.0.1:40001");
    auto addrB = *base::ParseAddrPort("127.0.0.1:40002");
    a = std::make_unique<MemStream>(shared, bToA, aToB, addrA, addrB);
    b = std::make_unique<MemStream>(shared, aToB, bToA, addrB, addrA);
  }

  std::unique_lock<std::mutex> Lock() { return std::unique_lock(shared->mu); }
  // Changes what a direction holds and wakes whoever waits on it.
  template <typename F>
  void Change(F&& f) {
    std::lock_guard lock(shared->mu);
    f();
    shared->cv.notify_all();
  }
  // Waits until done() holds, looked at under the pipe's lock whenever the
  // pipe changes; false when pipeWaitLimit passes first.
  template <typename F>
  bool WaitUntil(F&& done) {
    std::unique_lock lock(shared->mu);
    return shared->cv.wait_for(lock, pipeWaitLimit, done);
  }
};

}  // namespace tamrel::transport::testpipe
