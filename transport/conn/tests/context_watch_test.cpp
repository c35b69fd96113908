/*
 * Checks that a ContextWatch runs its callback once when its context ends, whether before or after
 * Start, and not at all if it is stopped first or the context cannot end. Start takes the context
 * and callback; Stop must come before the results are read, because it joins the thread that runs
 * the callback.
 */
#include "transport/conn/context_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;

// How a watched context comes to an end, and whether it does so before the
// watch starts.
struct EndCase {
  const char* name;
  bool before_start;
  bool by_deadline;
};

TEST(ContextWatch, RunsOnceWhenTheContextEndsHoweverAndWhenever) {
  const EndCase cases[] = {
      {"cancelled while watched", false, false},
      {"cancelled before the watch", true, false},
      {"deadline passed before the watch", true, true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A timeout of -1 s gives a context that is already over.
    auto [ctx, cancel] = c.by_deadline ? base::Context::WithTimeout(base::Context::Background(), -1s)
                                       : base::Context::WithCancel(base::Context::Background());
    if (c.before_start && !c.by_deadline) cancel();
    std::atomic<int> runs{0};
    std::promise<void> ran;
    ContextWatch watch;
    ASSERT_FALSE(watch.Start(ctx, [&] {
      // Only the first run fulfils the promise, as a second set_value would throw; extra runs show
      // in the count instead.
      if (runs.fetch_add(1) == 0) ran.set_value();
    }));
    if (!c.before_start && !c.by_deadline) cancel();
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    watch.Stop();
    EXPECT_EQ(runs.load(), 1);
    cancel();
  }
}

TEST(ContextWatch, NothingRunsOnceStoppedOrForAContextThatNeverEnds) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::atomic<bool> ran{false};
  ContextWatch watch;
  ASSERT_FALSE(watch.Start(ctx, [&] { ran = true; }));
  watch.Stop();
  cancel();
  // Stop joined the watch's thread, so nothing can still be on its way.
  EXPECT_FALSE(ran.load());

  ContextWatch never;
  // The background context has no end, yet Start must succeed and Stop must return.
  ASSERT_FALSE(never.Start(base::Context::Background(), [&] { ran = true; }));
  never.Stop();
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace tamrel::transport
