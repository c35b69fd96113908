// What the Points and Referral windows share when they open over the main
// window: one window of their class at a time, the windows under them
// disabled, and an open while one shows only brings it forward, without a
// second load.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/gui/gui_dialog_controls.h"
#include "cmd/tamrel-winclient/gui/tests/gui_member_window_fixture.h"
#include "platform/win32k/user.h"
#include "testpeers/http/fake_points_endpoints.h"
#include "testpeers/http/fake_referral_endpoints.h"

namespace tamrel::winclient {
namespace {

namespace desk = platform::win32k;

// Runs the Points and the Referral window through the same open, reopen and close steps, first
// over the main window alone and then with an Account window open too. The base fixture makes the
// test's thread the GUI thread and supplies the fake control plane; the set-up here adds a
// signed-in member and scripted answers for both windows. Loads are counted as requests that
// reached the fake, so a needless second load shows up as one request too many.
class MemberDialogTest : public testsupport::MemberWindowTest {
 protected:
  void SetUp() override {
    // Must run first: SignIn() and the scripts need the state directory and the fake control plane
    // that it creates.
    MemberWindowTest::SetUp();
    SignIn();
    testpeers::ScriptPointsFlow(*fake_, testpeers::FakePointsMember{});
    testpeers::ScriptReferralFlow(*fake_, testpeers::FakeReferrer{});
  }

  static std::size_t WindowsOf(const char* className) {
    std::size_t count = 0;
    for (const desk::WindowInfo& info : desk::ListWindows()) count += info.className == className ? 1 : 0;
    return count;
  }
};

TEST_F(MemberDialogTest, OneWindowAtATimeOverDisabledOwnersAndASecondOpenOnlyFocusesIt) {
  // Function and member pointers let one loop body drive both windows.
  struct Case {
    const char* name;
    void (*open)(guiApp&);
    void (*close)(guiApp&);
    platform::HWND guiApp::*window;
    const char* className;
    const char* title;
    int someControl;
    const char* loadPath;
  };
  const Case cases[] = {
      {"Points", openPoints, closePoints, &guiApp::hwndPts, pointsWindowClass, "Points", idPtsClose,
       testpeers::fakePointsStatusPath},
      {"Referral", openReferral, closeReferral, &guiApp::hwndRef, referralWindowClass, "Referral", idRefClose,
       testpeers::fakeReferralStatusPath},
  };
  for (bool accountOpen : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (accountOpen ? " over the Account window" : " over the main window"));
      if (accountOpen) {
        auto made = createWindow(0, testsupport::memberWindowHostClass, "account", dialogWindowStyle, 0, 0, 380,
                                 480, app_->hwnd, 0);
        ASSERT_TRUE(made);
        app_->hwndAcct = *made;
      }
      // The fake keeps its requests across rounds. Points is loaded in the first and third rounds,
      // so the third starts from 1 and expects 2.
      const std::size_t loadsBefore = RequestsFor(c.loadPath);

      c.open(*app_);
      Settle();
      const platform::HWND window = (*app_).*c.window;
      ASSERT_NE(window, nullptr);
      desk::WindowInfo info;
      ASSERT_TRUE(desk::Describe(window, info));
      EXPECT_EQ(info.text, c.title);
      EXPECT_TRUE(info.visible);
      EXPECT_FALSE(Enabled(app_->hwnd));
      if (accountOpen) {
        EXPECT_FALSE(Enabled(app_->hwndAcct));
      }
      EXPECT_EQ(RequestsFor(c.loadPath), loadsBefore + 1);

      const platform::HWND control = desk::FindControl(window, c.someControl);
      // Moves the focus off the window itself; otherwise the later focus check could pass without
      // the second open doing anything.
      desk::SetFocus(control);
      ASSERT_EQ(desk::GetFocus(), control);
      c.open(*app_);
      Settle();
      // The same handle shows that the window was kept, not destroyed and made anew.
      EXPECT_EQ((*app_).*c.window, window);
      EXPECT_EQ(WindowsOf(c.className), 1u);
      EXPECT_EQ(desk::GetFocus(), window);
      EXPECT_EQ(RequestsFor(c.loadPath), loadsBefore + 1) << "the open window was loaded again";

      c.close(*app_);
      // Checked without pumping messages, so closing has to destroy the window before it returns.
      EXPECT_EQ(WindowsOf(c.className), 0u);
      if (accountOpen) {
        win::DestroyWindow(app_->hwndAcct);
        app_->hwndAcct = nullptr;
        // The next round must start with the main window enabled, or its disabled check would
        // prove nothing about that round's open.
        win::EnableWindow(app_->hwnd, platform::TRUE);
      }
    }
  }
}

}  // namespace
}  // namespace tamrel::winclient
