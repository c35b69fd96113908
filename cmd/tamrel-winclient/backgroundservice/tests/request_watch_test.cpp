// The change watcher on a real directory: which name changes wake the
// request loop, how a burst lands in the one slot, and how it stops.
#include "cmd/tamrel-winclient/backgroundservice/request_watch.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/backgroundservice/request_files.h"

namespace tamrel::winclient {
namespace {

namespace fs = std::filesystem;

// How long an expected wake may take; it ends as soon as the wake comes.
constexpr std::chrono::seconds kWakeBound{5};
// No wake can be seen to stay away except over a window; several pauses
// of the watcher, far above the microseconds a notification takes.
constexpr std::chrono::milliseconds kQuietWindow{6 * serviceWatchPause};

bool wakeWithin(serviceWakeChannel& wake, std::chrono::nanoseconds bound) {
  return waitAnyReadable({wake.fd()}, std::chrono::steady_clock::now() + bound) == 0;
}

void writeFile(const fs::path& path) { std::ofstream(path) << "{}"; }

class RequestWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamrel-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    request_ = dir_ / std::string(serviceRequestFileName);
  }
  void TearDown() override {
    if (watch_.stop) watch_.stop();
    watch_ = {};
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void Watch() {
    watch_ = watchServiceRequest(request_.string());
    ASSERT_NE(watch_.wake, nullptr);
  }

  fs::path dir_;
  fs::path request_;
  serviceRequestWatch watch_;
};

struct wakeCase {
  const char* name;
  std::function<void(const fs::path& dir, const fs::path& request)> change;
  bool wakes;
  bool requestBeforeWatch = false;
};

TEST_F(RequestWatchTest, WakesOnlyWhenANameChangeLeavesTheRequestFileInPlace) {
  const wakeCase cases[] = {
      {"request file created", [](const fs::path&, const fs::path& request) { writeFile(request); }, true},
      {"request file renamed in",
       [](const fs::path& dir, const fs::path& request) {
         writeFile(dir / "connect-request.json.tmp-1");
         fs::rename(dir / "connect-request.json.tmp-1", request);
       },
       true},
      {"request file moved in from a subdirectory",
       [](const fs::path& dir, const fs::path& request) {
         fs::create_directory(dir / "staging");
         writeFile(dir / "staging" / "connect-request.json");
         fs::rename(dir / "staging" / "connect-request.json", request);
       },
       true},
      {"another name created", [](const fs::path& dir, const fs::path&) { writeFile(dir / "state.json"); }, false},
      {"request name inside a subdirectory",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir / "nested");
         writeFile(dir / "nested" / "connect-request.json");
       },
       false},
      {"request file claimed away",
       [](const fs::path&, const fs::path& request) { fs::rename(request, request.string() + ".claimed-0123"); },
       false, true},
  };
  for (const wakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.requestBeforeWatch) writeFile(request_);
    Watch();

    c.change(dir_, request_);

    if (c.wakes) {
      EXPECT_TRUE(wakeWithin(*watch_.wake, kWakeBound));
    } else {
      EXPECT_FALSE(wakeWithin(*watch_.wake, kQuietWindow));
    }
  }
}

TEST_F(RequestWatchTest, ABurstLeavesOneWaitingWakeAndTheWatcherGoesOn) {
  Watch();
  for (int i = 0; i < 50; ++i) {
    const fs::path staged = dir_ / ("connect-request.json.tmp-" + std::to_string(i));
    writeFile(staged);
    fs::rename(staged, request_);
  }
  ASSERT_TRUE(wakeWithin(*watch_.wake, kWakeBound));
  // The burst may be seen over more than one round; every round after the
  // first finds the slot full and leaves it so.
  EXPECT_FALSE(watch_.wake->offer(2));
  EXPECT_EQ(watch_.wake->take(), 1);
  EXPECT_FALSE(watch_.wake->take());

  // A request after the burst still wakes: a full slot ended nothing.
  fs::remove(request_);
  while (watch_.wake->take()) {
  }
  writeFile(request_);
  EXPECT_TRUE(wakeWithin(*watch_.wake, kWakeBound));
}

// Runs stop on its own task and says whether it ended within the bound.
bool stopsWithin(const std::function<void()>& stop, std::chrono::seconds bound) {
  auto stopped = std::async(std::launch::async, stop);
  return stopped.wait_for(bound) == std::future_status::ready;
}

TEST_F(RequestWatchTest, StopEndsTheWatcherWhateverItIsDoing) {
  struct stopCase {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& request, serviceWakeChannel& wake)> before;
  };
  const stopCase cases[] = {
      {"idle", [](const fs::path&, const fs::path&, serviceWakeChannel&) {}},
      {"notifications queued",
       [](const fs::path& dir, const fs::path&, serviceWakeChannel&) {
         for (int i = 0; i < 200; ++i) writeFile(dir / ("other-" + std::to_string(i)));
       }},
      {"resting after a wake",
       [](const fs::path&, const fs::path& request, serviceWakeChannel& wake) {
         writeFile(request);
         ASSERT_TRUE(wakeWithin(wake, kWakeBound));
       }},
  };
  for (const stopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Watch();
    c.before(dir_, request_, *watch_.wake);

    EXPECT_TRUE(stopsWithin(watch_.stop, kWakeBound));
    // A second stop is harmless, and nothing wakes afterwards.
    EXPECT_TRUE(stopsWithin(watch_.stop, kWakeBound));
    while (watch_.wake->take()) {
    }
    writeFile(request_.string() + ".late");
    fs::rename(request_.string() + ".late", request_);
    EXPECT_FALSE(wakeWithin(*watch_.wake, kQuietWindow));
  }
}

TEST_F(RequestWatchTest, AMissingDirectoryGivesNoChannelAndAStopThatDoesNothing) {
  const serviceRequestWatch watch = watchServiceRequest((dir_ / "missing" / serviceRequestFileName).string());
  EXPECT_EQ(watch.wake, nullptr);
  ASSERT_TRUE(watch.stop);
  watch.stop();
  watch.stop();
}

}  // namespace
}  // namespace tamrel::winclient
