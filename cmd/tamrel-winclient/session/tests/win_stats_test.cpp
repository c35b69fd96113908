#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/session/win_stats.h"

namespace tamrel::winclient {
namespace {

TEST(PublishWinStatsTest, NonBlockingSkipsWhileTheLockIsHeld) {
  std::mutex lock;
  int saves = 0;
  auto save = [&] {
    ++saves;
    return base::Error();
  };
  {
    // Held here, tried from another thread (a thread may not try a mutex it holds).
    std::lock_guard held(lock);
    winStatsPublication skipped;
    std::thread([&] { skipped = publishWinStats(lock, false, save); }).join();
    EXPECT_FALSE(skipped.published);
    EXPECT_FALSE(skipped.err);
    EXPECT_EQ(saves, 0);
  }
  winStatsPublication done = publishWinStats(lock, false, save);
  EXPECT_TRUE(done.published);
  EXPECT_EQ(saves, 1);
  // The lock is free again on the way out.
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(PublishWinStatsTest, BlockingWaitsAndASaveFailureIsNotPublished) {
  std::mutex lock;
  const base::Error saveFailed = base::NewError("disk full");
  std::atomic<bool> saved = false;
  std::unique_lock held(lock);
  std::thread publisher([&] {
    winStatsPublication result = publishWinStats(lock, true, [&] {
      saved = true;
      return saveFailed;
    });
    EXPECT_FALSE(result.published);
    EXPECT_EQ(result.err, saveFailed);
  });
  EXPECT_FALSE(saved);
  held.unlock();
  publisher.join();
  EXPECT_TRUE(saved);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace tamrel::winclient
