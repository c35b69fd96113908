// Opening a batch: the expensive authentication runs on several threads,
// while replay checks and commits run on the calling thread in input order,
// so the window sees the frames exactly as a run of Unpack calls would.
#include <array>
#include <vector>

#include "base/cache_line.h"
#include "protocol/errors.h"
#include "protocol/parallel.h"
#include "protocol/replay_window.h"
#include "protocol/session.h"

namespace tamrel::protocol {

namespace {

// How far a frame got where it was opened: a failure to open it is in its
// result already, sound or not its padding waits for the replay verdict.
enum class openState : std::uint8_t { failed, badPadding, opened };

struct openJob {
  openState state = openState::failed;
  std::uint64_t seq = 0;
};

// The jobs by the cache line: runners open runs of neighbouring frames, so
// two runners rarely write one line.
constexpr std::size_t kJobsPerLine = base::kCacheLine / sizeof(openJob);
struct alignas(base::kCacheLine) jobLine {
  std::array<openJob, kJobsPerLine> at;
};

void resetResult(UnpackResult& r) {
  r.SessionID = 0;
  r.Err = {};
  r.Payload.clear();
}

// Opens one frame into its result ahead of its replay check: the payload,
// the session and any failure go straight there, so the calling thread only
// checks the window and clears what the window refuses.
openJob openInto(const ProtocolEngine& engine, std::span<const std::uint8_t> frame, UnpackResult& r) {
  auto info = engine.openFrameInto(frame, r.Payload);
  if (!info) {
    r.Payload.clear();
    r.Err = info.error();
    return {openState::failed};
  }
  auto decoded = decodePlaintext(r.Payload);
  if (!decoded) {
    r.Payload.clear();
    return {openState::badPadding, info->Seq};
  }
  const std::size_t len = decoded->payload.size();
  r.Payload.erase(r.Payload.begin());
  r.Payload.resize(len);
  r.SessionID = info->SessionID;
  return {openState::opened, info->Seq};
}

// The window's verdict comes before the padding's, as in Unpack; gives
// whether the frame was accepted.
bool settle(const openJob& job, bool fresh, UnpackResult& r) {
  if (!fresh) {
    resetResult(r);
    r.Err = ErrReplay;
    return false;
  }
  if (job.state == openState::badPadding) {
    r.Err = ErrMalformed;
    return false;
  }
  return true;
}

}  // namespace

std::vector<UnpackResult> Session::UnpackBatch(std::span<const std::span<const std::uint8_t>> frames) {
  std::vector<UnpackResult> results;
  UnpackBatchInto(frames, results);
  return results;
}

void Session::UnpackBatchInto(std::span<const std::span<const std::uint8_t>> frames,
                              std::vector<UnpackResult>& results) {
  const std::size_t n = frames.size();
  results.resize(n);
  if (n == 0) return;

  // Until the receive side has accepted a frame, each frame is finished
  // before the next is looked at; from then on the engine stays and so does
  // the acceptance, and the rest open together.
  ProtocolEngine* engine = nullptr;
  std::size_t first = 0;
  for (; first < n; ++first) {
    UnpackResult& r = results[first];
    resetResult(r);
    if (!FrameSeq(frames[first])) {
      r.Err = ErrShortFrame;
      continue;
    }
    if (engine == nullptr) {
      auto found = rx_.lookup();
      if (!found) {
        r.Err = found.error();
        continue;
      }
      engine = *found;
    }
    if (rx_.commitNoopHint()) break;
    const openJob job = openInto(*engine, frames[first], r);
    if (job.state != openState::failed && settle(job, engine->recv().Check(job.seq), r)) rx_.commit();
  }
  if (first == n) return;

  // The payloads get their room here rather than on the helpers: memory
  // that one thread allocates and another frees makes the allocator's
  // arenas contend. Results kept from batch to batch have it already.
  for (std::size_t i = first; i < n; ++i) results[i].Payload.reserve(frames[i].size());

  const std::size_t count = n - first;
  // Kept per thread between batches; each runner writes only its own jobs.
  thread_local std::vector<jobLine> keptJobs;
  thread_local std::vector<SeqCheck> keptChecks;
  std::vector<jobLine>& jobs = keptJobs;
  jobs.resize((count + kJobsPerLine - 1) / kJobsPerLine);
  // Captured by value, small enough to travel in the batch itself.
  struct openWork {
    const ProtocolEngine* engine;
    const std::span<const std::uint8_t>* frames;
    UnpackResult* results;
    jobLine* jobs;
    std::size_t first, n;

    openJob& job(std::size_t k) const { return jobs[k / kJobsPerLine].at[k % kJobsPerLine]; }
    void operator()(std::size_t k) const {
      const std::size_t i = first + k;
      // The next result is most likely this runner's next frame: its line
      // comes while this frame is opened.
      if (i + 1 < n) __builtin_prefetch(&results[i + 1], 1);
      UnpackResult& r = results[i];
      // The payload keeps its size: the open writes over it rather than
      // filling it with zeros first.
      r.SessionID = 0;
      r.Err = {};
      job(k) = openInto(*engine, frames[i], r);
    }
  };
  const openWork open{engine, frames.data(), results.data(), jobs.data(), first, n};
  parallelFor(static_cast<std::ptrdiff_t>(count), open);

  std::vector<SeqCheck>& checks = keptChecks;
  checks.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const openJob& job = open.job(k);
    if (job.state != openState::failed) checks.push_back({job.seq});
  }
  engine->recv().CheckEach(checks);
  std::size_t next = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const openJob& job = open.job(k);
    // The acceptance is in already: nothing to commit.
    if (job.state != openState::failed) settle(job, checks[next++].fresh, results[first + k]);
  }
}

}  // namespace tamrel::protocol
