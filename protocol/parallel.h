// Running the frames of one batch on several processors. The workers are a
// process-wide pool started on first use, so a batch costs a wake-up rather
// than thread creation; every index of a call has run before the call returns.
#pragma once

#include <cstddef>
#include <functional>
#include <latch>

namespace tamrel::protocol {

// P: how many processors batches use at once. Defaults to the processors the
// process may run on; setMaxProcs(0) restores that. Gives the previous value.
int maxProcs();
int setMaxProcs(int procs);

// Runs work(0) .. work(n − 1). W = min(P, n) ranges of contiguous indices run
// at once; with W ≤ 1 or n ≤ 4 everything runs in order on the calling thread.
void parallelFor(std::ptrdiff_t n, const std::function<void(std::ptrdiff_t)>& work);

// task(0) .. task(count − 1) running on pool threads while the caller goes on;
// Wait (or the destructor) returns once all of them have returned.
class WorkerGroup {
 public:
  WorkerGroup(int count, std::function<void(int)> task);
  ~WorkerGroup() { Wait(); }
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  void Wait();

 private:
  std::function<void(int)> task_;
  std::latch finished_;
  bool waited_ = false;
};

}  // namespace tamrel::protocol
