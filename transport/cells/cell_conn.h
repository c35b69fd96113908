// A packet connection of tunnel frames carried in fixed-size cells over one
// stream (TCP, TLS, WebSocket, QUIC stream). Writes are queued and flushed by
// one scheduler thread on a fixed grid, so frame timing and sizes do not show
// on the stream; the reader reassembles frames and can hand over several at
// once (StreamCarriage).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "transport/cells/cell_format.h"
#include "transport/cells/cell_frames.h"
#include "transport/cells/cell_packer.h"
#include "transport/cells/cell_reader.h"
#include "transport/conn/conn.h"
#include "transport/conn/stream_carriage.h"

namespace tamrel::transport {

// Upper bound of the random delay before the first flush of an idle queue.
inline constexpr std::chrono::nanoseconds DefaultMaxDelay = std::chrono::milliseconds(15);
// Flush grid step; also the upper bound of the pause between two unbatched
// cell writes.
inline constexpr std::chrono::nanoseconds DefaultFlushTick = std::chrono::milliseconds(5);
// Cells in one vectored write.
inline constexpr std::size_t maxWritevCells = 256;
// Time allowed to the final flush on close.
inline constexpr std::chrono::nanoseconds cellCloseFlushTimeout = std::chrono::seconds(2);
// Write deadline set before every cell write or vectored write.
inline constexpr std::chrono::nanoseconds cellWriteTimeout = std::chrono::seconds(5);
// Age after which a queued cell without a fragment is dropped.
inline constexpr std::chrono::nanoseconds cellSojournDrop = std::chrono::milliseconds(200);
// Queued cells at which writers wait for the next flush to take the queue.
inline constexpr std::size_t maxQueuedCells = 512;

struct CellOptions {
  // Write flushed cells with vectored writes of up to maxWritevCells cells
  // (the plain TCP carrier) instead of one at a time with short pauses.
  bool BatchWrites = false;
  // Put the record shaper between the cells and the stream (the TLS,
  // WebSocket and QUIC carriers); TAMREL_RECORD_SHAPE overrides it.
  bool RecordShape = false;
};

// The timing of a cell connection in one replaceable value: its intervals,
// the clock its decisions read and a hook after every flush, so that tests
// shrink the times, move the clock and wait for flushes and for blocked
// writers instead of sleeping.
struct CellTiming {
  std::chrono::nanoseconds maxDelay = DefaultMaxDelay;
  std::chrono::nanoseconds flushTick = DefaultFlushTick;
  std::chrono::nanoseconds closeFlushTimeout = cellCloseFlushTimeout;
  std::chrono::nanoseconds writeTimeout = cellWriteTimeout;
  std::chrono::nanoseconds sojournDrop = cellSojournDrop;
  // What the scheduler's decisions read: the flush grid, the first-flush
  // delay, the age of queued cells, the close watchdog, the record shaper's
  // idle flush and the write deadline of a writer waiting for room (the
  // steady clock the deadline is given on, outside tests). Deadlines handed
  // to the stream and the pauses between unbatched cells stay on real time,
  // which is what the stream measures. Must outlive the connection.
  const base::Clock* clock = &base::RealClock();
  // Called on the scheduler thread once a flush has written or discarded its
  // cells. Empty: nothing.
  std::function<void()> afterFlush;
  // Called on the writer's thread, with the connection's write lock held,
  // each time a writer finds no room in the queue and waits. Must not call
  // the connection. Empty: nothing.
  std::function<void()> writerWaits;
};

class CellConn final : public PacketConn, public StreamCarriage {
 public:
  // Owns the stream and closes it; shaped when
  // recordShapeEnabled(options.RecordShape). Starts the scheduler thread.
  CellConn(std::unique_ptr<StreamConn> stream, CellOptions options, CellTiming timing = {});
  ~CellConn() override;
  CellConn(const CellConn&) = delete;
  CellConn& operator=(const CellConn&) = delete;

  // The next complete frame. The source is the stream's remote address. A
  // frame longer than the buffer fails with ErrFrameReadBuf and stays queued.
  base::Result<PacketRead> ReadFrom(MutableBytes buffer) override;
  // Queues a copy of the frame (the address is ignored: the stream has one
  // peer). Write failures of the stream surface here, and stick. While
  // maxQueuedCells cells are queued it waits for the flush to take them;
  // the write deadline ends the wait with ErrIOTimeout (which does not
  // stick: nothing was queued), a stream failure with that failure, Close
  // with ErrClosed.
  base::Result<std::size_t> WriteTo(ConstBytes frame, const base::AddrPort& to) override;
  // Queues a frame of at most cellSoloMax bytes ahead of everything queued,
  // in a cell of its own (heartbeats). A longer frame fails with
  // ErrFrameTooLarge. Waits for room as WriteTo does, but ahead of the
  // WriteTo calls waiting with it: the first room is its own.
  base::Result<std::size_t> WriteToPriority(ConstBytes frame, const base::AddrPort& to) override;
  // Frames already complete, without reading from the stream; lent from the
  // frame pools until RecycleFrames (or framePut) gives them back.
  std::vector<base::Bytes> DrainFrames(std::size_t max) override;
  void RecycleFrames(std::vector<base::Bytes>& frames) override;
  bool BatchesWrites() const override { return batch_; }

  // The write deadline bounds a writer's wait for room and goes on to the
  // stream; a change wakes writers waiting on the old one.
  base::Error SetDeadline(base::SteadyTime deadline);
  base::Error SetReadDeadline(base::SteadyTime deadline) override;
  base::Error SetWriteDeadline(base::SteadyTime deadline) override;
  // Flushes what is queued (bounded by closeFlushTimeout, after which the
  // stream is closed under a stuck write) and closes the stream. Later calls
  // give the first call's result.
  base::Error Close() override;
  base::AddrPort LocalAddr() const override;
  base::AddrPort RemoteAddr() const;

  bool RecordShaped() const { return shaped_; }

 private:
  base::Result<std::size_t> queueFrame(ConstBytes frame, bool priority);
  base::Error waitForRoom(std::unique_lock<std::mutex>& lock, bool priority);
  std::optional<base::Error> admission(bool priority);
  void waitForChange(std::unique_lock<std::mutex>& lock);
  void noteWriteDeadline(base::SteadyTime deadline);
  void schedQueued(base::SteadyTime anchor);
  void flushNow();
  void writeBatched(std::vector<CellBuffer>& cells);
  void writeOneByOne(std::vector<CellBuffer>& cells);
  void noteStreamFailure(const base::Error& err);
  std::chrono::nanoseconds drawUpTo(std::chrono::nanoseconds max);

  const CellTiming timing_;
  const bool batch_;
  const bool shaped_;
  // The stream as given, and what the cells are written to: the stream
  // itself or the record shaper over it. The close watchdog closes raw_
  // directly so that a write stuck below the shaper ends.
  StreamConn* raw_ = nullptr;
  std::unique_ptr<StreamConn> conn_;

  CellPool pool_;

  std::mutex mu_;
  std::condition_variable wake_;
  // Writers waiting for room: woken by the flush that takes the queue, a
  // stream failure, Close and a new write deadline.
  std::condition_variable room_;
  CellPacker packer_;
  std::mt19937_64 rng_;
  base::SteadyTime nextFlush_{};
  base::SteadyTime writeDeadline_ = kNoDeadline;
  int priorityWaiters_ = 0;  // heartbeats waiting for room; WriteTo waits behind them
  bool wakeToken_ = false;
  bool quit_ = false;
  bool closed_ = false;
  base::Error writeErr_;
  bool streamBroken_ = false;  // a write to the stream failed: nothing more goes out

  CellReader reader_;
  const base::AddrPort remote_;

  std::mutex closeMu_;
  bool closeRan_ = false;
  base::Error closeErr_;

  std::jthread scheduler_;
};

// A cell connection over stream, shaped when recordShapeEnabled(RecordShape).
std::unique_ptr<CellConn> NewCellConnWithOptions(std::unique_ptr<StreamConn> stream, CellOptions options);

}  // namespace tamrel::transport
