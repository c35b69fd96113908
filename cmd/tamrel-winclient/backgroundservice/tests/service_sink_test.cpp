// The service's sink ends a run's wait on the first of its three causes.
#include "cmd/tamrel-winclient/backgroundservice/service_sink.h"

#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace tamrel::winclient {
namespace {

constexpr std::chrono::seconds kEndBound{5};

enum class cause { signal, ownerStop, failure, runCancelled };

struct waitCase {
  const char* name;
  cause what;
  bool whileWaiting;
};

TEST(ServiceSink, WaitEndsOnASignalAFailureOrTheRunsCancellation) {
  const base::Error sessionFailed = base::NewError("bridge exited");
  const waitCase cases[] = {
      {"signal", cause::signal, false},
      {"signal while waiting", cause::signal, true},
      {"owner stop request", cause::ownerStop, true},
      {"failure", cause::failure, false},
      {"failure while waiting", cause::failure, true},
      {"run cancelled", cause::runCancelled, false},
      {"run cancelled while waiting", cause::runCancelled, true},
  };
  for (const waitCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [run, cancelRun] = base::Context::WithCancel(base::Context::Background());
    serviceSink sink(run);
    winFailureChannel failures;
    winSignalChannel signals;
    auto deliver = [&, cancelRun = cancelRun] {
      switch (c.what) {
        case cause::signal:
          EXPECT_TRUE(signals.offer(SIGTERM));
          break;
        case cause::ownerStop:
          EXPECT_TRUE(failures.offer(base::Error()));
          break;
        case cause::failure:
          EXPECT_TRUE(failures.offer(sessionFailed));
          break;
        case cause::runCancelled:
          cancelRun();
          break;
      }
    };
    if (!c.whileWaiting) deliver();
    auto waited = std::async(std::launch::async, [&] { return sink.awaitEnd(failures, signals); });
    std::jthread late;
    if (c.whileWaiting) late = std::jthread(deliver);

    ASSERT_EQ(waited.wait_for(kEndBound), std::future_status::ready);
    const base::Error err = waited.get();
    if (c.what == cause::failure) {
      EXPECT_EQ(err, sessionFailed) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    // What ended the wait was taken; the run's context is the sink's own.
    EXPECT_FALSE(failures.take());
    EXPECT_FALSE(signals.take());
    EXPECT_EQ(sink.Cancelled()->Done(), c.what == cause::runCancelled);
    cancelRun();
  }
}

}  // namespace
}  // namespace tamrel::winclient
