/*
 * Runs prepareConnectConfig with savedSessionFrom as its session source and looks at the
 * SessionToken or the classified error code that comes out. The session files go into the
 * fixture's state directory, so each case starts by writing one or leaving it absent.
 */
#include "cmd/tamrel-winclient/control/saved_session.h"

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/clientcore/config.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/control/tests/member_fixture.h"

namespace tamrel::winclient {
namespace {

using testsupport::classifiedCode;

class SavedSessionTest : public testsupport::MemberStateTest {
 protected:
  void SaveSession(const std::string& base) const {
    // A base::Error is true on failure, so ASSERT_FALSE means saved. A failed assertion leaves
    // this helper but not the calling test.
    ASSERT_FALSE(SaveMemberSession(StateDir(), {.Token = "saved-token", .Email = "a@b.c", .APIBase = base}));
  }
};

TEST_F(SavedSessionTest, ALeaseRunTakesTheTokenSavedForItsControlPlane) {
  SaveSession(builtinValue(builtinSetting::productionAPIBase));
  auto config = prepareConnectConfig(Config{}, StateDir(), savedSessionFrom);
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->SessionToken, "saved-token");

  // A token given in the config beats the saved one and is trimmed: " given " becomes "given".
  auto given = prepareConnectConfig(Config{.SessionToken = " given "}, StateDir(), savedSessionFrom);
  ASSERT_TRUE(given) << given.error().Message();
  EXPECT_EQ(given->SessionToken, "given");
}

TEST_F(SavedSessionTest, ASessionOfAnotherControlPlaneIsReportedAsForeign) {
  SaveSession("https://127.0.0.1:8443");
  auto config = prepareConnectConfig(Config{}, StateDir(), savedSessionFrom);
  ASSERT_FALSE(config);
  EXPECT_EQ(classifiedCode(config.error()), "member_session_foreign_api");
}

TEST_F(SavedSessionTest, AnUnreadableOrMissingFileIsNoSession) {
  auto none = prepareConnectConfig(Config{}, StateDir(), savedSessionFrom);
  ASSERT_FALSE(none);
  EXPECT_EQ(classifiedCode(none.error()), "member_session_required");

  // LoadMemberSession reports such a file as an error, but here it ends in the same code as no
  // file.
  WriteSessionFile("{ damaged");
  auto damaged = prepareConnectConfig(Config{}, StateDir(), savedSessionFrom);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(classifiedCode(damaged.error()), "member_session_required");
}

}  // namespace
}  // namespace tamrel::winclient
