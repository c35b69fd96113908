// A stream connection that chooses the length of every write below it: the
// bytes it is given go out in records whose lengths follow a fixed random mix
// (mostly full records, some half to full, some small), never one length more
// than shapeMaxSameRun times in a row, with the rest written after a short
// random idle time. Reads pass straight through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "transport/conn/conn.h"

namespace tamrel::transport {

// Largest record, and the length of a full record.
inline constexpr std::size_t DefaultShapeMaxRecord = 16384;
// Shortest and longest idle time before pending bytes are written out.
inline constexpr std::chrono::nanoseconds DefaultShapeIdleMin = std::chrono::milliseconds(10);
inline constexpr std::chrono::nanoseconds DefaultShapeIdleMax = std::chrono::milliseconds(20);
// Smallest and largest length of a small record.
inline constexpr std::size_t DefaultShapePaddingMin = 256;
inline constexpr std::size_t DefaultShapePaddingMax = 1200;
// Records of one length in a row after which the length must change.
inline constexpr int shapeMaxSameRun = 6;
// Written bytes at the front of the buffer beyond which it is compacted.
inline constexpr std::size_t shapeCompactAt = 32768;

// Whether a new cell connection is shaped: TAMREL_RECORD_SHAPE ("0", "no",
// "off", "false" / "1", "on", "yes", "true", any case) overrides the default;
// unset, empty or any other value keeps it. Read at every call.
bool recordShapeEnabled(bool defaultOn);

class RecordShaper final : public StreamConn {
 public:
  // Draws a record length before the run rule applies; tests pin the mix
  // with it. Empty means the random mix.
  using TargetDraw = std::function<std::size_t()>;

  // clock times the idle flush and must outlive the shaper.
  explicit RecordShaper(std::unique_ptr<StreamConn> conn, TargetDraw draw = {},
                        const base::Clock* clock = &base::RealClock());
  ~RecordShaper() override;

  base::Result<std::size_t> Read(MutableBytes buffer) override;
  // Accepts all of data, writing the full records it completes at once.
  base::Result<std::size_t> Write(ConstBytes data) override;
  base::Error SetReadDeadline(base::SteadyTime deadline) override;
  base::Error SetWriteDeadline(base::SteadyTime deadline) override;
  // Writes what is pending, then closes the stream below. Later calls give
  // the first call's result.
  base::Error Close() override;
  base::AddrPort LocalAddr() const override;
  base::AddrPort RemoteAddr() const override;

  // Bytes accepted and not yet written below.
  std::size_t Pending() const;

 private:
  std::size_t drawTarget();
  std::size_t drawSmall();
  base::Error emitLocked(std::size_t n);
  std::size_t altLenLocked(std::size_t pending);
  void flushLocked();
  void armIdleLocked();
  void idleLoop(std::stop_token stop);
  std::size_t pendingLocked() const { return buf_.size() - head_; }

  std::unique_ptr<StreamConn> conn_;
  const TargetDraw draw_;
  const base::Clock& clock_;
  const std::size_t maxRecord_ = DefaultShapeMaxRecord;
  const std::chrono::nanoseconds idleMin_ = DefaultShapeIdleMin;
  const std::chrono::nanoseconds idleMax_ = DefaultShapeIdleMax;
  const std::size_t padMin_ = DefaultShapePaddingMin;
  const std::size_t padMax_ = DefaultShapePaddingMax;

  mutable std::mutex mu_;
  std::condition_variable_any idleCv_;
  std::mt19937_64 rng_;
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;
  std::size_t target_ = 0;
  std::size_t lastLen_ = 0;
  int sameRun_ = 0;
  base::SteadyTime idleAt_{};  // zero: the idle timer is not armed
  base::Error writeErr_;
  bool closed_ = false;

  std::mutex closeMu_;
  bool closeDone_ = false;
  base::Error closeErr_;
  std::jthread idleTimer_;  // started by the first Write
};

// The shaper over conn with the fixed record settings, its idle flush timed
// by clock.
std::unique_ptr<RecordShaper> NewRecordShaperWithOptions(std::unique_ptr<StreamConn> conn,
                                                         const base::Clock* clock = &base::RealClock());

}  // namespace tamrel::transport
