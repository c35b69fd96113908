// Running the frames of one batch on several processors. The workers are a
// process-wide pool started on first use, so a batch costs a wake-up rather
// than thread creation; every index of a call has run before the call returns.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <type_traits>

namespace tamrel::protocol {

// P: how many processors batches use at once. Defaults to the processors the
// process may run on; setMaxProcs(0) restores that. Gives the previous value.
int maxProcs();
int setMaxProcs(int procs);

// How long a pool thread with no batch, or a caller waiting for the last of
// its batch, spins before it sleeps: waking a sleeper costs a system call
// and a wait for the scheduler, spinning costs a processor. Gives the
// previous value; zero makes every such thread sleep at once.
std::chrono::nanoseconds setIdleSpin(std::chrono::nanoseconds spin);
// Whether every pool thread started so far sleeps, for tests that need the
// next batch to wake its helpers.
bool allHelpersAsleep();
// How many batch runs exist: one kept by each thread that ran a batch, and
// those still held by helpers that have not finished with them. For tests
// that check no run outlives its last holder.
std::size_t liveBatchRuns();

// What runClaimed runs: fn(context, i) for each index. Work small and
// trivially copyable enough (inlineSize > 0) travels in the batch itself,
// so a helper finds it on a line it reads anyway instead of fetching it
// from the calling thread's stack.
inline constexpr std::size_t kInlineWork = 64;
struct ClaimedWork {
  void (*fn)(const void* context, std::size_t i) = nullptr;
  const void* context = nullptr;
  std::size_t inlineSize = 0;
};

template <typename F>
ClaimedWork claimedWork(const F& body) {
  ClaimedWork w{[](const void* context, std::size_t i) { (*static_cast<const F*>(context))(i); }, &body};
  if constexpr (std::is_trivially_copyable_v<F> && sizeof(F) <= kInlineWork && alignof(F) <= alignof(std::max_align_t)) {
    w.inlineSize = sizeof(F);
  }
  return w;
}

// Runs body(0) .. body(count − 1) on the calling thread and up to helpers
// pool threads. The indices are split into one run of neighbours per runner,
// the caller's first, so a helper tends to get the same indices batch after
// batch; a runner done with its own claims the others' leftovers one at a
// time, so a runner the machine holds up leaves its rest to the others. Gives once
// every index has run, without waiting for helpers that never got to start
// (they find nothing left and touch nothing of the call), so a busy machine
// slows a batch down to no worse than running it on the calling thread.
void runClaimed(std::size_t count, int helpers, const ClaimedWork& body);
template <typename F>
  requires std::is_invocable_v<const F&, std::size_t>
void runClaimed(std::size_t count, int helpers, const F& body) {
  runClaimed(count, helpers, claimedWork(body));
}

// Runs work(0) .. work(n − 1) on W = min(P, n) runners that share the
// indices (see runClaimed), so a runner the machine holds up leaves the rest
// to the others; with W ≤ 1 or n ≤ kSerialBatch everything runs in order
// on the calling thread, and nothing for n ≤ 0. Work small and trivially
// copyable enough travels in the batch itself (see claimedWork).
inline constexpr std::ptrdiff_t kSerialBatch = 4;
template <typename F>
  requires std::is_invocable_v<const F&, std::size_t>
void parallelFor(std::ptrdiff_t n, const F& work) {
  if (n <= 0) return;
  const auto count = static_cast<std::size_t>(n);
  const std::size_t runners = std::min(static_cast<std::size_t>(maxProcs()), count);
  if (runners <= 1 || n <= kSerialBatch) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  runClaimed(count, static_cast<int>(runners) - 1, work);
}

}  // namespace tamrel::protocol
