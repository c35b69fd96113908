// Opening a batch: the expensive authentication runs on several threads,
// while replay checks and commits run on the calling thread in input order,
// so the window sees the frames exactly as a run of Unpack calls would.
#include <vector>

#include "protocol/errors.h"
#include "protocol/parallel.h"
#include "protocol/session.h"

namespace tamrel::protocol {

namespace {

constexpr std::size_t kInlineBatch = 4;

// One frame on its way. Authentication and the padding (decoded ahead of the
// replay check, whose verdict still comes first) run wherever the frame is
// opened; the payload goes straight into the frame's result, so the calling
// thread only checks the window and hands over what is already there.
struct openJob {
  bool queued = false;
  bool opened = false;
  bool padded = false;  // whether the padding was sound
  bool noopCommit = false;
  std::uint64_t sid = 0;
  std::uint64_t seq = 0;
  base::Error err;

  void open(const ProtocolEngine& engine, std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& plain) {
    opened = true;
    auto info = engine.openFrameInto(frame, plain);
    if (!info) {
      err = info.error();
      return;
    }
    sid = info->SessionID;
    seq = info->Seq;
    auto decoded = decodePlaintext(plain);
    if (!decoded) return;
    padded = true;
    const std::size_t len = decoded->payload.size();
    plain.erase(plain.begin());
    plain.resize(len);
  }
};

}  // namespace

std::vector<UnpackResult> Session::UnpackBatch(std::span<const std::span<const std::uint8_t>> frames) {
  const std::size_t n = frames.size();
  std::vector<UnpackResult> results(n);
  if (n == 0) return results;

  const int procs = maxProcs();
  const bool parallel = n > kInlineBatch && procs >= 2;
  // Kept per thread between batches; the runners write only their own jobs.
  // Named through a reference, which the helpers' work captures: the name of
  // a thread-local there would be the helper's own.
  thread_local std::vector<openJob> kept;
  std::vector<openJob>& jobs = kept;
  jobs.assign(n, openJob{});
  // Once made, the engine stays, and once the receive side has accepted a
  // frame it stays so: neither needs asking again.
  ProtocolEngine* engine = nullptr;
  bool committed = false;

  // Always on the calling thread, in input order.
  auto finalise = [&](std::size_t i) {
    openJob& job = jobs[i];
    UnpackResult& r = results[i];
    if (!job.opened) job.open(*engine, frames[i], r.Payload);
    if (job.err) {
      r.Err = job.err;
    } else if (!engine->recv().Check(job.seq)) {
      r.Err = ErrReplay;
    } else if (!job.padded) {
      r.Err = ErrMalformed;
    } else {
      if (!job.noopCommit) rx_.commit();
      r.SessionID = job.sid;
      return;
    }
    r.Payload = {};
  };

  // Until the receive side has accepted a frame, each frame is finished
  // before the next is looked at; afterwards the rest open in parallel.
  std::size_t first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!FrameSeq(frames[i])) {
      results[i].Err = ErrShortFrame;
      continue;
    }
    if (engine == nullptr) {
      auto found = rx_.lookup();
      if (!found) {
        results[i].Err = found.error();
        continue;
      }
      engine = *found;
    }
    openJob& job = jobs[i];
    job.queued = true;
    if (!committed) committed = rx_.commitNoopHint();
    job.noopCommit = committed;
    if (!committed && i + 1 < n) {
      finalise(i);
      first = i + 1;
    }
  }

  if (parallel && n - first > kInlineBatch) {
    const std::size_t count = n - first;
    const int runners = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(procs), count));
    runClaimed(count, runners - 1, [&, first](std::size_t k) {
      const std::size_t i = first + k;
      if (jobs[i].queued) jobs[i].open(*engine, frames[i], results[i].Payload);
    });
  }
  for (std::size_t i = first; i < n; ++i) {
    if (jobs[i].queued) finalise(i);
  }
  return results;
}

}  // namespace tamrel::protocol
