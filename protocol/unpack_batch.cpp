// Opening a batch: the expensive authentication runs on several threads,
// while replay checks and commits run on the calling thread in input order,
// so the window sees the frames exactly as a run of Unpack calls would.
#include <deque>
#include <vector>

#include "protocol/errors.h"
#include "protocol/parallel.h"
#include "protocol/session.h"

namespace tamrel::protocol {

namespace {

constexpr std::size_t kInlineBatch = 4;

struct openJob {
  ProtocolEngine* eng = nullptr;
  std::span<const std::uint8_t> frame;
  std::uint64_t sid = 0;
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> plain;  // after a good opening, just the payload
  base::Error err;
  bool padded = false;  // whether the padding was sound
  bool done = false;
  bool noopCommit = false;

  // Authentication, and the padding decoded ahead of the replay check (whose
  // verdict still comes first), so that the calling thread has little left
  // to do in order.
  void open() {
    done = true;
    auto info = eng->openFrameInto(frame, plain);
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
  std::vector<openJob> jobs(n);
  std::deque<std::pair<std::size_t, openJob*>> pending;
  std::size_t pendingCommits = 0;

  // Always on the calling thread, in input order.
  auto finalise = [&](std::size_t index, openJob& job) {
    if (!job.done) job.open();
    UnpackResult& r = results[index];
    if (job.err) {
      r.Err = job.err;
      return;
    }
    if (!job.eng->recv().Check(job.seq)) {
      r.Err = ErrReplay;
      return;
    }
    if (!job.padded) {
      r.Err = ErrMalformed;
      return;
    }
    rx_.commit();
    r.SessionID = job.sid;
    r.Payload = std::move(job.plain);
  };
  auto finaliseOldest = [&] {
    auto [index, job] = pending.front();
    pending.pop_front();
    if (!job->noopCommit) --pendingCommits;
    finalise(index, *job);
  };

  for (std::size_t i = 0; i < n; ++i) {
    // Until the receive side has accepted a frame, each frame is finished
    // before the next is looked at; afterwards they all open in parallel.
    while (pendingCommits > 0) finaliseOldest();
    if (!FrameSeq(frames[i])) {
      results[i].Err = ErrShortFrame;
      continue;
    }
    auto engine = rx_.lookup();
    if (!engine) {
      results[i].Err = engine.error();
      continue;
    }
    openJob& job = jobs[i];
    job.eng = *engine;
    job.frame = frames[i];
    job.noopCommit = rx_.commitNoopHint();
    pending.emplace_back(i, &job);
    if (!job.noopCommit) ++pendingCommits;
    if (!parallel) job.open();
  }

  if (parallel) {
    std::vector<openJob*> queued;
    for (auto& [index, job] : pending) queued.push_back(job);
    const int runners = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(procs), queued.size()));
    runClaimed(queued.size(), runners - 1, [&queued](std::size_t k) { queued[k]->open(); });
  }
  while (!pending.empty()) finaliseOldest();
  return results;
}

}  // namespace tamrel::protocol
