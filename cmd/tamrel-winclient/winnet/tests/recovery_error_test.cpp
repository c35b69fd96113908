#include "cmd/tamrel-winclient/winnet/recovery_error.h"

#include <gtest/gtest.h>

#include <string>

#include "cmd/tamrel-winclient/session/connect_errors.h"

namespace tamrel::winclient {
namespace {

TEST(WinRecoveryError, TextNamesTheStageAndTheReleaseTimeOut) {
  const base::Error cause = base::NewError("Access is denied.");
  base::Error routes = winRecoveryError{"routes", cause}.AsError();
  EXPECT_EQ(routes.Message(), "network restoration failed (stage=routes)");
  EXPECT_TRUE(base::Is(routes, cause));

  base::Error late = winRecoveryError{"device-release", base::Wrap(errWinDeviceReleaseTimeout, "retry")}.AsError();
  EXPECT_EQ(late.Message(), "network restoration failed (class=recovery-timeout stage=device-release)");
  EXPECT_TRUE(base::Is(late, errWinDeviceReleaseTimeout));
}

TEST(WinRecoveryStage, FindsTheStageAnywhereInTheChain) {
  const base::Error cause = base::NewError("x");
  EXPECT_EQ(winRecoveryStage(base::Wrap(winRecoveryError{"dns-cache", cause}.AsError(), "teardown")), "dns-cache");
  EXPECT_EQ(winRecoveryStage(base::Join({cause, winRecoveryError{"state-remove", cause}.AsError()})), "state-remove");
  EXPECT_EQ(winRecoveryStage(winRecoveryError{"reboot", cause}.AsError()), "unknown");
  EXPECT_EQ(winRecoveryStage(cause), "unknown");
  EXPECT_EQ(winRecoveryStage(base::Error()), "unknown");
}

TEST(FinishWinSessionError, JoinsARestorationFailureAndForgivesARequestedDisconnect) {
  const base::Error probe = base::Wrap(errNetworkProbe, "monitor");
  const base::Error restoration = winRecoveryError{"routes", base::NewError("denied")}.AsError();

  base::Error both = finishWinSessionError(probe, restoration);
  EXPECT_EQ(both.Message(),
            std::string(errWinRecoveryIncomplete.Message()) + "\n" + probe.Message() + "\n" + restoration.Message());
  EXPECT_TRUE(base::Is(both, errWinRecoveryIncomplete));
  EXPECT_TRUE(base::Is(both, errNetworkProbe));
  EXPECT_EQ(winRecoveryStage(both), "routes");

  base::Error restorationOnly = finishWinSessionError({}, restoration);
  EXPECT_EQ(restorationOnly.Message(), std::string(errWinRecoveryIncomplete.Message()) + "\n" + restoration.Message());

  EXPECT_FALSE(finishWinSessionError(base::Wrap(errWinDisconnect, "applier"), {}));
  EXPECT_EQ(finishWinSessionError(probe, {}), probe);
  EXPECT_FALSE(finishWinSessionError({}, {}));
}

}  // namespace
}  // namespace tamrel::winclient
