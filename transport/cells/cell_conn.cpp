#include "transport/cells/cell_conn.h"

#include <algorithm>
#include <utility>

#include "base/random.h"
#include "transport/cells/clock_wait.h"
#include "transport/cells/record_shaper.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {
namespace {

// Deadlines handed to the stream are on the clock the stream measures them
// with, whatever clock the scheduler's decisions read.
base::SteadyTime streamNow() { return std::chrono::steady_clock::now(); }

std::unique_ptr<StreamConn> maybeShaped(std::unique_ptr<StreamConn> stream, bool shaped, const base::Clock* clock) {
  if (!shaped) return stream;
  return NewRecordShaperWithOptions(std::move(stream), clock);
}

}  // namespace

CellConn::CellConn(std::unique_ptr<StreamConn> stream, CellOptions options, CellTiming timing)
    : timing_(timing),
      batch_(options.BatchWrites),
      shaped_(recordShapeEnabled(options.RecordShape)),
      raw_(stream.get()),
      conn_(maybeShaped(std::move(stream), shaped_, timing_.clock)),
      packer_(pool_),
      rng_(base::NewTimeSeededGenerator()),
      reader_(*conn_),
      remote_(conn_->RemoteAddr()) {
  // Flushes fall on a grid fixed when the connection starts, so the gaps
  // between bursts on the stream are multiples of the tick.
  scheduler_ = std::jthread([this, anchor = timing_.clock->Now() + timing_.flushTick] { schedQueued(anchor); });
}

CellConn::~CellConn() { base::IgnoreError(Close(), "a destructor has no one to report to"); }

base::Result<PacketRead> CellConn::ReadFrom(MutableBytes buffer) {
  auto n = reader_.Read(buffer);
  if (!n) return base::Fail(n.error());
  return PacketRead{*n, remote_};
}

base::Result<std::size_t> CellConn::WriteTo(ConstBytes frame, const base::AddrPort&) {
  return queueFrame(frame, false);
}

base::Result<std::size_t> CellConn::WriteToPriority(ConstBytes frame, const base::AddrPort&) {
  // A priority frame must travel whole in its own cell; cutting it would
  // put the rest of it behind the queue it was meant to overtake.
  if (frame.size() > cellSoloMax) return base::Fail(ErrFrameTooLarge);
  return queueFrame(frame, true);
}

std::vector<base::Bytes> CellConn::DrainFrames(std::size_t max) { return reader_.Drain(max); }

void CellConn::RecycleFrames(std::vector<base::Bytes>& frames) {
  for (base::Bytes& frame : frames) framePut(std::move(frame));
  frames.clear();
}

base::Result<std::size_t> CellConn::queueFrame(ConstBytes frame, bool priority) {
  if (frame.size() > maxFrameSize) return base::Fail(ErrFrameTooLarge);
  std::unique_lock lock(mu_);
  if (base::Error err = waitForRoom(lock, priority)) return base::Fail(err);
  base::SteadyTime now = timing_.clock->Now();
  bool idle = packer_.Idle();
  if (priority) {
    packer_.PackPriority(frame, now);
  } else {
    packer_.Pack(frame, now);
  }
  if (idle) {
    nextFlush_ = now + drawUpTo(timing_.maxDelay);
    wakeToken_ = true;
    wake_.notify_all();
  }
  return frame.size();
}

// A burst faster than the flush cycle fills the queue in milliseconds; the
// writer waits out the cycle instead of failing a carrier that is healthy.
base::Error CellConn::waitForRoom(std::unique_lock<std::mutex>& lock, bool priority) {
  bool waited = false;
  std::optional<base::Error> outcome;
  while (!(outcome = admission(priority))) {
    waited = true;
    if (priority) ++priorityWaiters_;
    if (timing_.writerWaits) timing_.writerWaits();
    waitForChange(lock);
    if (priority) --priorityWaiters_;
  }
  // Writers held back behind this heartbeat look again.
  if (priority && waited) room_.notify_all();
  return *outcome;
}

// Under mu_: none while the writer has to wait; otherwise whether it may
// queue (an empty error) or why it never will.
std::optional<base::Error> CellConn::admission(bool priority) {
  if (closed_) return ErrClosed;
  if (writeErr_) return writeErr_;
  base::SteadyTime now = timing_.clock->Now();
  packer_.DropStale(now - timing_.sojournDrop);
  bool room = packer_.Queued() < maxQueuedCells && (priority || priorityWaiters_ == 0);
  if (room) return base::Error();
  // A deadline that has passed ends the wait before it starts: the writer
  // learns the carrier is slow, not that it failed.
  if (writeDeadline_ != kNoDeadline && now >= writeDeadline_) return ErrIOTimeout;
  return std::nullopt;
}

// Waits for a notification, the write deadline, or the moment the head cell
// becomes stale and dropping it makes room.
void CellConn::waitForChange(std::unique_lock<std::mutex>& lock) {
  std::optional<base::SteadyTime> until;
  if (writeDeadline_ != kNoDeadline) until = writeDeadline_;
  if (auto since = packer_.DroppableHeadSince()) {
    // DropStale takes cells closed strictly before its cutoff.
    base::SteadyTime stale = *since + timing_.sojournDrop + std::chrono::nanoseconds(1);
    until = until ? std::min(*until, stale) : stale;
  }
  if (!until) {
    room_.wait(lock);
    return;
  }
  base::SteadyTime now = timing_.clock->Now();
  if (*until > now) room_.wait_for(lock, *until - now);
}

void CellConn::schedQueued(base::SteadyTime anchor) {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (nextFlush_ == base::SteadyTime{}) {
      wake_.wait(lock, [this] { return wakeToken_ || quit_; });
      wakeToken_ = false;
      continue;
    }
    base::SteadyTime at = anchor;
    if (nextFlush_ > anchor) {
      auto ticks = (nextFlush_ - anchor + timing_.flushTick - std::chrono::nanoseconds(1)) / timing_.flushTick;
      at = anchor + ticks * timing_.flushTick;
    }
    if (waitOnClock(
            *timing_.clock, at, [&](std::chrono::nanoseconds gap) { wake_.wait_for(lock, gap); },
            [this] { return quit_; })) {
      break;
    }
    lock.unlock();
    flushNow();
    lock.lock();
  }
  lock.unlock();
  flushNow();
}

void CellConn::flushNow() {
  std::vector<CellBuffer> cells;
  bool broken = false;
  {
    std::lock_guard lock(mu_);
    cells = packer_.TakeAll(timing_.clock->Now());
    nextFlush_ = {};
    broken = streamBroken_;
  }
  room_.notify_all();
  // After a failed write the stream may end in part of a cell: anything
  // written behind it would reach the peer out of step, so the cells queued
  // before the failure was known are discarded too.
  if (!broken) {
    if (batch_) {
      writeBatched(cells);
    } else {
      writeOneByOne(cells);
    }
  }
  for (CellBuffer& cell : cells) pool_.Put(std::move(cell));
  if (timing_.afterFlush) timing_.afterFlush();
}

void CellConn::writeBatched(std::vector<CellBuffer>& cells) {
  std::vector<ConstBytes> iov;
  iov.reserve(std::min(cells.size(), maxWritevCells));
  for (std::size_t start = 0; start < cells.size(); start += maxWritevCells) {
    std::size_t end = std::min(cells.size(), start + maxWritevCells);
    iov.clear();
    for (std::size_t i = start; i < end; ++i) iov.emplace_back(cells[i].get(), DefaultCellSize);
    if (base::Error err = conn_->SetWriteDeadline(streamNow() + timing_.writeTimeout)) {
      noteStreamFailure(err);
      return;
    }
    if (auto n = conn_->WriteVectored(iov); !n) {
      noteStreamFailure(n.error());
      return;
    }
  }
}

void CellConn::writeOneByOne(std::vector<CellBuffer>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) {
      std::chrono::nanoseconds pause;
      {
        std::lock_guard lock(mu_);
        pause = drawUpTo(timing_.flushTick);
      }
      std::this_thread::sleep_for(pause);
    }
    if (base::Error err = conn_->SetWriteDeadline(streamNow() + timing_.writeTimeout)) {
      noteStreamFailure(err);
      return;
    }
    if (auto n = conn_->Write(ConstBytes(cells[i].get(), DefaultCellSize)); !n) {
      noteStreamFailure(n.error());
      return;
    }
  }
}

void CellConn::noteStreamFailure(const base::Error& err) {
  {
    std::lock_guard lock(mu_);
    streamBroken_ = true;
    if (!writeErr_) writeErr_ = err;
  }
  room_.notify_all();
}

std::chrono::nanoseconds CellConn::drawUpTo(std::chrono::nanoseconds max) {
  std::uniform_int_distribution<std::int64_t> dist(0, max.count());
  return std::chrono::nanoseconds(dist(rng_));
}

base::Error CellConn::SetDeadline(base::SteadyTime deadline) {
  noteWriteDeadline(deadline);
  return conn_->SetDeadline(deadline);
}
base::Error CellConn::SetReadDeadline(base::SteadyTime deadline) { return conn_->SetReadDeadline(deadline); }
base::Error CellConn::SetWriteDeadline(base::SteadyTime deadline) {
  noteWriteDeadline(deadline);
  return conn_->SetWriteDeadline(deadline);
}

void CellConn::noteWriteDeadline(base::SteadyTime deadline) {
  {
    std::lock_guard lock(mu_);
    writeDeadline_ = deadline;
  }
  room_.notify_all();
}

base::AddrPort CellConn::LocalAddr() const { return conn_->LocalAddr(); }
base::AddrPort CellConn::RemoteAddr() const { return remote_; }

base::Error CellConn::Close() {
  std::lock_guard closeLock(closeMu_);
  if (closeRan_) return closeErr_;
  closeRan_ = true;

  base::IgnoreError(conn_->SetWriteDeadline(streamNow() + timing_.closeFlushTimeout),
                    "a stream that refuses a deadline is closed already; the watchdog bounds the flush anyway");
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    quit_ = true;
  }
  wake_.notify_all();
  room_.notify_all();

  // The watchdog covers the final flush and the shaper's own flush in its
  // close: a write stuck on a peer that does not read is ended on the stream
  // underneath, without waiting for any lock the stuck write holds. A write
  // deadline in the past ends the stuck write at once, and with it any
  // farewell the stream's own Close would send (a TLS close_notify, a
  // WebSocket close frame), so that Close cannot block in turn.
  std::mutex watchMu;
  std::condition_variable watchCv;
  bool finished = false;
  const base::SteadyTime giveUpAt = timing_.clock->Now() + timing_.closeFlushTimeout;
  std::jthread watchdog([&] {
    std::unique_lock lock(watchMu);
    if (waitOnClock(
            *timing_.clock, giveUpAt, [&](std::chrono::nanoseconds gap) { watchCv.wait_for(lock, gap); },
            [&] { return finished; })) {
      return;
    }
    base::IgnoreError(raw_->SetWriteDeadline(streamNow()), "the close below ends the stuck write as well");
    base::IgnoreError(raw_->Close(), "the stuck write fails with the close, and Close reports that failure");
  });

  scheduler_.join();
  base::Error writeErr;
  {
    std::lock_guard lock(mu_);
    writeErr = writeErr_;
  }
  base::Error streamErr = conn_->Close();
  {
    std::lock_guard lock(watchMu);
    finished = true;
  }
  watchCv.notify_all();
  watchdog.join();

  closeErr_ = writeErr ? writeErr : streamErr;
  return closeErr_;
}

std::unique_ptr<CellConn> NewCellConnWithOptions(std::unique_ptr<StreamConn> stream, CellOptions options) {
  return std::make_unique<CellConn>(std::move(stream), options);
}

}  // namespace tamrel::transport
