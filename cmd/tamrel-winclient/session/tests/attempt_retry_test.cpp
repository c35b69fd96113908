#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/session/attempt_retry.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"

namespace tamrel::winclient {
namespace {

TEST(RestoredRetryTest, KeepsTheCauseTextAndIdentity) {
  base::Error wrapped = base::Wrap(errNetworkChanged, "identity check");
  base::Error retry = restoredRetry(wrapped);
  EXPECT_EQ(retry.Message(), wrapped.Message());
  EXPECT_TRUE(base::Is(retry, errNetworkChanged));
  ASSERT_NE(base::As<winRestoredRetry>(retry), nullptr);
  EXPECT_EQ(base::As<winRestoredRetry>(retry)->cause, wrapped);
  // Still found under a context that wraps it.
  EXPECT_NE(base::As<winRestoredRetry>(base::Wrap(retry, "attempt 2")), nullptr);
  EXPECT_FALSE(restoredRetry(base::Error()));
}

TEST(CanRetryWinAttemptTest, OnlyRestoredRetryAroundTheThreeCauses) {
  const base::Error otherCause = base::NewError("handshake failed");
  const struct {
    const char* name;
    base::Error err;
    bool want;
  } cases[] = {
      {"no error", base::Error(), false},
      {"bare network changed", errNetworkChanged, false},
      {"retry around network changed", restoredRetry(errNetworkChanged), true},
      {"retry around probe failure", restoredRetry(errNetworkProbe), true},
      {"retry around endpoint pin", restoredRetry(errWinEndpointPinChanged), true},
      {"retry around a wrapped cause", restoredRetry(base::Wrap(errNetworkProbe, "probe")), true},
      {"wrapped retry", base::Wrap(restoredRetry(errNetworkChanged), "attempt"), true},
      {"retry joined with incomplete restoration",
       base::Join({errWinRecoveryIncomplete, restoredRetry(errNetworkChanged)}, "; "), false},
      {"retry around incomplete restoration",
       restoredRetry(base::Join({errWinRecoveryIncomplete, errNetworkChanged}, "; ")), false},
      {"retry around another cause", restoredRetry(otherCause), false},
      {"retry cause without the wrapper", base::Wrap(errWinEndpointPinChanged, "session"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(canRetryWinAttempt(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace tamrel::winclient
