// Running the frames of one batch on several processors. The workers are a
// process-wide pool started on first use, so a batch costs a wake-up rather
// than thread creation; every index of a call has run before the call returns.
#pragma once

#include <cstddef>
#include <functional>

namespace tamrel::protocol {

// P: how many processors batches use at once. Defaults to the processors the
// process may run on; setMaxProcs(0) restores that. Gives the previous value.
int maxProcs();
int setMaxProcs(int procs);

// Runs work(0) .. work(n − 1). W = min(P, n) ranges of contiguous indices run
// at once; with W ≤ 1 or n ≤ 4 everything runs in order on the calling thread.
void parallelFor(std::ptrdiff_t n, const std::function<void(std::ptrdiff_t)>& work);

// Runs task on up to count − 1 pool workers and the calling thread at once;
// gives when all of them have returned. task is told which runner it is.
void runOnWorkers(int count, const std::function<void(int)>& task);

}  // namespace tamrel::protocol
