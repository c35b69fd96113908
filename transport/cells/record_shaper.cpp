#include "transport/cells/record_shaper.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "base/random.h"
#include "transport/cells/clock_wait.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {
namespace {

// Shares of the record length mix, per thousand draws.
constexpr int shapeFullPerMille = 620;
constexpr int shapeHalfPerMille = 230;

}  // namespace

bool recordShapeEnabled(bool defaultOn) {
  const char* value = std::getenv("TAMREL_RECORD_SHAPE");
  if (value == nullptr || *value == '\0') return defaultOn;
  std::string word(value);
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  return defaultOn;
}

RecordShaper::RecordShaper(std::unique_ptr<StreamConn> conn, TargetDraw draw, const base::Clock* clock)
    : conn_(std::move(conn)), draw_(std::move(draw)), clock_(*clock), rng_(base::NewTimeSeededGenerator()) {
  target_ = drawTarget();
}

RecordShaper::~RecordShaper() { base::IgnoreError(Close(), "a destructor has no one to report to"); }

std::size_t RecordShaper::drawSmall() {
  std::uniform_int_distribution<std::size_t> dist(0, padMax_ - padMin_);
  return padMin_ + dist(rng_);
}

std::size_t RecordShaper::drawTarget() {
  std::size_t target;
  if (draw_) {
    target = draw_();
  } else {
    int r = std::uniform_int_distribution<int>(0, 999)(rng_);
    if (r < shapeFullPerMille) {
      target = maxRecord_;
    } else if (r < shapeFullPerMille + shapeHalfPerMille) {
      std::uniform_int_distribution<std::size_t> dist(0, maxRecord_ - maxRecord_ / 2 - 1);
      target = maxRecord_ / 2 + dist(rng_);
    } else {
      target = drawSmall();
    }
  }
  if (target == lastLen_ && sameRun_ >= shapeMaxSameRun) {
    target = drawSmall();
    if (target == lastLen_) ++target;
  }
  return std::clamp<std::size_t>(target, 1, maxRecord_);
}

std::size_t RecordShaper::altLenLocked(std::size_t pending) {
  if (pending < 2) return pending;
  std::size_t n = std::uniform_int_distribution<std::size_t>(1, pending)(rng_);
  if (n == lastLen_) n = lastLen_ == 1 ? 2 : lastLen_ - 1;
  return n;
}

base::Error RecordShaper::emitLocked(std::size_t n) {
  std::size_t pending = pendingLocked();
  n = std::min(n, pending);
  if (n == lastLen_ && sameRun_ >= shapeMaxSameRun) n = altLenLocked(pending);
  if (auto written = conn_->Write(ConstBytes(buf_.data() + head_, n)); !written) {
    if (!writeErr_) writeErr_ = written.error();
    return written.error();
  }
  head_ += n;
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ > shapeCompactAt) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  if (n == lastLen_) {
    ++sameRun_;
  } else {
    lastLen_ = n;
    sameRun_ = 1;
  }
  return {};
}

void RecordShaper::flushLocked() {
  while (pendingLocked() > 0 && !writeErr_) {
    if (emitLocked(std::min({pendingLocked(), target_, maxRecord_}))) return;
    target_ = drawTarget();
  }
}

void RecordShaper::armIdleLocked() {
  std::uniform_int_distribution<std::int64_t> dist(0, (idleMax_ - idleMin_).count());
  idleAt_ = clock_.Now() + idleMin_ + std::chrono::nanoseconds(dist(rng_));
  if (!idleTimer_.joinable()) {
    idleTimer_ = std::jthread([this](std::stop_token stop) { idleLoop(stop); });
  }
  idleCv_.notify_all();
}

void RecordShaper::idleLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (idleAt_ == base::SteadyTime{}) {
      idleCv_.wait(lock, stop, [this] { return idleAt_ != base::SteadyTime{}; });
      continue;
    }
    // A later Write re-arms the timer; the loop then waits for the new time.
    const base::SteadyTime at = idleAt_;
    auto rearmed = [this, at] { return idleAt_ != at; };
    if (waitOnClock(
            clock_, at, [&](std::chrono::nanoseconds gap) { idleCv_.wait_for(lock, stop, gap, rearmed); },
            [&] { return stop.stop_requested() || rearmed(); })) {
      continue;
    }
    idleAt_ = {};
    if (!closed_ && !writeErr_) flushLocked();
  }
}

base::Result<std::size_t> RecordShaper::Read(MutableBytes buffer) { return conn_->Read(buffer); }

base::Result<std::size_t> RecordShaper::Write(ConstBytes data) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(ErrClosed);
  if (writeErr_) return base::Fail(writeErr_);
  buf_.insert(buf_.end(), data.begin(), data.end());
  while (pendingLocked() >= target_) {
    if (base::Error err = emitLocked(target_)) return base::Fail(err);
    target_ = drawTarget();
  }
  armIdleLocked();
  return data.size();
}

base::Error RecordShaper::Close() {
  std::lock_guard closeLock(closeMu_);
  if (closeDone_) return closeErr_;
  base::Error noted;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idleAt_ = {};
    flushLocked();
    noted = writeErr_;
  }
  idleTimer_.request_stop();
  base::Error closeErr = conn_->Close();
  if (idleTimer_.joinable()) idleTimer_.join();
  closeErr_ = noted ? noted : closeErr;
  closeDone_ = true;
  return closeErr_;
}

std::size_t RecordShaper::Pending() const {
  std::lock_guard lock(mu_);
  return pendingLocked();
}

base::Error RecordShaper::SetReadDeadline(base::SteadyTime deadline) { return conn_->SetReadDeadline(deadline); }
base::Error RecordShaper::SetWriteDeadline(base::SteadyTime deadline) { return conn_->SetWriteDeadline(deadline); }
base::AddrPort RecordShaper::LocalAddr() const { return conn_->LocalAddr(); }
base::AddrPort RecordShaper::RemoteAddr() const { return conn_->RemoteAddr(); }

std::unique_ptr<RecordShaper> NewRecordShaperWithOptions(std::unique_ptr<StreamConn> conn,
                                                         const base::Clock* clock) {
  return std::make_unique<RecordShaper>(std::move(conn), RecordShaper::TargetDraw{}, clock);
}

}  // namespace tamrel::transport
