// The Account window on the simulated desktop against the fake control
// plane: its two layouts and their pictures, the sign-in form's checks
// before anything is sent, sign-in and registration closing the form,
// sign-out, the daily claim, the quota fetch and its failure, a session of
// another control plane, Renew, and the busy flag given back by a task
// that fails.
#include "cmd/tamrel-winclient/gui/gui_account_window.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/crash_report.h"
#include "bridge/crash_spool.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"
#include "cmd/tamrel-winclient/gui/gui_account_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/tests/gui_account_window_fixture.h"

namespace tamrel::winclient {
namespace {

namespace desk = platform::win32k;
using nlohmann::json;
using testpeers::EnvelopeReply;
using testsupport::AccountWindowTest;
using testsupport::clientPlace;
using testsupport::pixelOf;

// A control with the client rectangle it must have at 96 DPI. The test passes all four edges
// through scaled(), so one table serves both DPIs.
struct placeCase {
  int id;
  platform::RECT at96;  // left, top, right, bottom
};

// The two buttons of a row split it evenly: 24 to 180 and 200 to 356 are 156 wide each, with a gap
// of 20 between them. The error line has its own place above the buttons, so a refusal moves
// nothing.
const placeCase signedOutPlaces[] = {
    {idAcctLblEmail, {24, 18, 356, 40}},  {idAcctEmail, {24, 42, 356, 70}},      {idAcctLblPW, {24, 82, 356, 104}},
    {idAcctPW, {24, 106, 356, 134}},      {idAcctErr, {24, 142, 356, 186}},      {idAcctSignIn, {24, 196, 180, 236}},
    {idAcctRegister, {200, 196, 356, 236}}, {idAcctClose, {24, 246, 356, 282}},
};
// The info lines are 24 high and start 28 apart, the button rows 36 high and 44 apart. idAcctErr
// and idAcctClose stand in both tables with different places, so a rectangle is only right
// together with its layout.
const placeCase signedInPlaces[] = {
    {idAcctInfoEmail, {24, 18, 356, 42}},    {idAcctInfoTier, {24, 46, 356, 70}},
    {idAcctInfoQuota, {24, 74, 356, 98}},    {idAcctInfoSub, {24, 102, 356, 126}},
    {idAcctInfoTraffic, {24, 130, 356, 154}}, {idAcctInfoDed, {24, 158, 356, 182}},
    {idAcctInfoBW, {24, 186, 356, 210}},     {idAcctErr, {24, 214, 356, 258}},
    {idAcctRenew, {24, 262, 180, 298}},      {idAcctClaim, {200, 262, 356, 298}},
    {idAcctPoints, {24, 306, 180, 342}},     {idAcctReferral, {200, 306, 356, 342}},
    {idAcctDevices, {24, 350, 180, 386}},    {idAcctSignOut, {200, 350, 356, 386}},
    {idAcctClose, {24, 394, 356, 430}},
};

// A latch a replaced call waits on, so a test sees the task while it runs.
class heldCall {
 public:
  // Runs on the task's thread. entered_ is set under the mutex before the sleep, so a
  // waitEntered() that starts later still finds it. The wait has no time limit and ends only
  // through release().
  void waitReleased() {
    std::unique_lock lock(mu_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  // Runs on the test's thread and returns false once kGuiStepLimit has passed, so a task that
  // never starts fails the test and does not hang it. If the call has already entered, it returns
  // at once.
  bool waitEntered() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, testsupport::kGuiStepLimit, [this] { return entered_; });
  }
  // The flag stays set: a call that arrives after the release passes straight through, and one
  // object can hold back only until its first release.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Guards both flags. The single condition variable serves both directions, so each waiter names
  // its own flag in its predicate and wakes for nothing else.
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// The parameters are the signed-in state and the DPI. WithParamInterface is added to the fixture
// because TestWithParam would bring in a second ::testing::Test base.
class AccountLayoutTest : public AccountWindowTest,
                          public ::testing::WithParamInterface<std::tuple<bool, platform::UINT>> {};

TEST_P(AccountLayoutTest, EachLayoutPlacesItsControlsAndShowsItsState) {
  const auto [signedIn, dpi] = GetParam();
  StartGui(dpi);
  if (signedIn) SignedIn();
  OpenAccount();

  desk::WindowInfo info;
  ASSERT_TRUE(desk::Describe(account_, info));
  EXPECT_EQ(info.text, "Account");
  // The width is the same in both states; only the height depends on the layout.
  EXPECT_EQ(info.screenRect.right - info.screenRect.left, scaled(accountWindowW));
  const int height = scaled(signedIn ? accountSignedInH : accountSignedOutH);
  EXPECT_EQ(info.screenRect.bottom - info.screenRect.top, height);
  EXPECT_FALSE(MainEnabled()) << "the Account window is modal";
  // The tables hold 8 and 15 entries and so have different array types. Wrapping both in a span
  // gives the conditional operator one common type.
  for (const placeCase& c : signedIn ? std::span<const placeCase>(signedInPlaces)
                                     : std::span<const placeCase>(signedOutPlaces)) {
    // Each edge is scaled by itself, not the position and then the size, so a layout that rounds a
    // width separately could differ by a pixel. At 144 DPI the e-mail field's left edge 24 becomes
    // 36 and its right edge 356 becomes 534.
    const platform::RECT want{scaled(c.at96.left), scaled(c.at96.top), scaled(c.at96.right), scaled(c.at96.bottom)};
    const platform::RECT got = clientPlace(account_, desk::FindControl(account_, c.id));
    EXPECT_EQ(std::tie(got.left, got.top, got.right, got.bottom), std::tie(want.left, want.top, want.right, want.bottom))
        << "control " << c.id << " at " << dpi << " DPI";
  }
  // The version line sits 42 pixels (scaled) above the window's bottom.
  const platform::RECT version = clientPlace(account_, desk::FindControl(account_, idAcctVersion));
  EXPECT_EQ(version.top, height - scaled(42));
  // The expected text is built from the client's own buildID, so the check holds for every build.
  EXPECT_EQ(TextOf(account_, idAcctVersion), std::string("Version ") + buildID);

  if (signedIn) {
    EXPECT_EQ(TextOf(account_, idAcctInfoEmail), "Signed in: member@fake.test");
    EXPECT_EQ(TextOf(account_, idAcctInfoTier), "Plan: Standard");
    // Used seconds come first, then the day's limit, both from the fake member's default values.
    EXPECT_EQ(TextOf(account_, idAcctInfoQuota), "Daily quota: 600 / 3600 s");
    EXPECT_EQ(TextOf(account_, idAcctInfoSub), "Subscription: Expires 2027-01-31T00:00:00Z");
    EXPECT_EQ(TextOf(account_, idAcctInfoTraffic), "Monthly traffic: 1.0 MiB / 10.00 GiB");
    // Claimed today: every action but the claim is open.
    for (int id : {idAcctRenew, idAcctPoints, idAcctReferral, idAcctDevices, idAcctSignOut, idAcctClose}) {
      EXPECT_TRUE(Enabled(account_, id)) << id;
    }
    // The default member has a next claim time set, which counts as already claimed. Tests that
    // need the button open empty nextClaimAvailableAt first.
    EXPECT_FALSE(Enabled(account_, idAcctClaim));
  } else {
    EXPECT_EQ(TextOf(account_, idAcctLblEmail), "Email");
    EXPECT_EQ(TextOf(account_, idAcctLblPW), "Password");
    EXPECT_NE(desk::FindControl(account_, idAcctPW), nullptr);
    desk::WindowInfo password;
    ASSERT_TRUE(desk::Describe(desk::FindControl(account_, idAcctPW), password));
    // Without this style bit the edit control would show the typed password in clear.
    EXPECT_NE(password.style & platform::ES_PASSWORD, 0u);
  }
  const desk::Picture picture =
      Screen(account_, std::string("account-") + (signedIn ? "signed-in-" : "signed-out-") + std::to_string(dpi));
  // No control of either table starts left of 24 or above 18, so the point (8, 8) shows the bare
  // window background.
  EXPECT_EQ(picture.at(scaled(8), scaled(8)), pixelOf(themeFor(defaultThemeID).BgCanvas));

  // Opening it again only brings it forward.
  OnGui([this] { openAccount(app_); });
  int open = 0;
  // Each comparison adds 0 or 1, so a second window of the class would make the count 2.
  for (const desk::WindowInfo& window : desk::ListWindows()) open += window.className == accountWindowClass;
  EXPECT_EQ(open, 1);
}

// Two states times two DPIs give four runs. The tuple order, state before DPI, must match the
// structured binding in the test, and the u suffix matches platform::UINT.
INSTANTIATE_TEST_SUITE_P(StateAndDpi, AccountLayoutTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(96u, 144u)));

// The control plane is scripted to accept the member, so a request that slipped past the checks
// would be answered and logged. The empty request log at the end is what proves the order.
TEST_F(AccountWindowTest, CredentialsThatFailTheChecksAreRefusedBeforeAnyRequest) {
  testpeers::ScriptMemberFlow(*fake_, member_);
  struct Case {
    const char* name;
    std::string email, password;
    const char* text;
  };
  // Each of the first two cases breaks one rule only: "1234567" has 7 characters beside a good
  // address, and "12345678" has exactly the 8 required beside an address without an @. With both
  // fields empty the e-mail text shows, so that check is reported first.
  const Case cases[] = {
      {"a password of 7 bytes", "member@fake.test", "1234567", "Password must be at least 8 characters."},
      {"no e-mail shape", "member.fake.test", "12345678", "Enter a valid email address."},
      {"nothing entered", "", "", "Enter a valid email address."},
  };
  OpenAccount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type(idAcctEmail, c.email);
    Type(idAcctPW, c.password);
    // Registration must pass the same checks as sign-in. The form stays open throughout, so six
    // clicks in a row meet the same window and each must leave the busy flag free for the next.
    for (int button : {idAcctSignIn, idAcctRegister}) {
      ASSERT_TRUE(ClickIn(account_, button));
      Settle();
      EXPECT_EQ(TextOf(account_, idAcctErr), c.text);
      EXPECT_FALSE(Busy());
      EXPECT_TRUE(Exists(account_));
    }
  }
  // Checked once after the loop, this covers all six clicks.
  EXPECT_TRUE(fake_->Requests().empty());
}

// The plain http origin would answer the login with success. If the client sent the credentials
// there, the request log and the signed-in state would both show it, so the refusal can only come
// from the client.
TEST_F(AccountWindowTest, CredentialsGoOnlyToAnHttpsControlPlane) {
  auto plain = fake_->AddOrigin(testpeers::Scheme::http);
  ASSERT_TRUE(plain) << plain.error().Message();
  (*plain)->Script(testpeers::fakeMemberLoginPath, testpeers::SignedInReply(member_));
  // The base is changed before the window opens and the form is used, so the whole attempt runs
  // against the http address.
  app_.cfg.APIBase = (*plain)->BaseURL();
  OpenAccount();
  Type(idAcctEmail, member_.email);
  Type(idAcctPW, "a-password");
  ASSERT_TRUE(ClickIn(account_, idAcctSignIn));
  Settle();
  EXPECT_TRUE((*plain)->Requests().empty());
  EXPECT_EQ(TextOf(account_, idAcctErr),
            "Tamrel service URL is invalid. Check the API override or remove it to use the default.");
  EXPECT_TRUE(Exists(account_));
  EXPECT_FALSE(Account().SignedIn);
  EXPECT_FALSE(Busy());
}

// Both buttons lead through the same course and differ only in the path they post to. Each pass
// signs in, reopens the window, and signs out again to restore the starting state.
TEST_F(AccountWindowTest, SignInOrRegistrationClosesTheFormAndFetchesTheAccount) {
  struct Case {
    int button;
    const char* path;
  };
  for (const Case& c : {Case{idAcctSignIn, testpeers::fakeMemberLoginPath},
                        Case{idAcctRegister, testpeers::fakeMemberRegisterPath}}) {
    SCOPED_TRACE(c.path);
    testpeers::ScriptMemberFlow(*fake_, member_);
    OpenAccount();
    Type(idAcctEmail, member_.email);
    Type(idAcctPW, "a-password");
    ASSERT_TRUE(ClickIn(account_, c.button));
    Settle();

    EXPECT_FALSE(Exists(account_)) << "the form closes through wmAppAccountClose";
    // The handle must be cleared, because openAccount brings an existing window forward and makes
    // no new one.
    EXPECT_EQ(app_.hwndAcct, nullptr);
    EXPECT_TRUE(MainEnabled());
    // The request log carries over between the passes, but each path belongs to one case alone, so
    // the count is 1 in both.
    EXPECT_EQ(RequestsTo(c.path), 1);
    const accountView view = Account();
    EXPECT_TRUE(view.SignedIn);
    EXPECT_EQ(view.Email, member_.email);
    EXPECT_EQ(view.pillLabel(), member_.email);
    EXPECT_TRUE(view.QuotaOK) << "the fetch after the sign-in has run";
    EXPECT_FALSE(Busy());

    OpenAccount();
    // Opening the window after the sign-in has to choose the signed-in layout, whose lines come
    // from the account fetched before.
    EXPECT_EQ(TextOf(account_, idAcctInfoEmail), "Signed in: member@fake.test");
    EXPECT_EQ(TextOf(account_, idAcctInfoQuota), "Daily quota: 600 / 3600 s");

    // Signed out again for the next case.
    ASSERT_TRUE(ClickIn(account_, idAcctSignOut));
    Settle();
    // This stops the test on failure: the next pass needs the sign-in form, and the signed-in
    // layout has no e-mail or password field to type into.
    ASSERT_FALSE(Account().SignedIn);
  }
}

TEST_F(AccountWindowTest, ARefusedSignInShowsItsReasonAndKeepsTheFormOpen) {
  // The envelope reports failure with a code, and the window turns that code into the sentence
  // expected below.
  fake_->Script(testpeers::fakeMemberLoginPath, EnvelopeReply(false, nullptr, "invalid_credentials"));
  OpenAccount();
  Type(idAcctEmail, member_.email);
  Type(idAcctPW, "wrong-password");
  ASSERT_TRUE(ClickIn(account_, idAcctSignIn));
  Settle();
  EXPECT_TRUE(Exists(account_));
  EXPECT_EQ(TextOf(account_, idAcctErr), "Incorrect email or password.");
  EXPECT_FALSE(Account().SignedIn);
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(Enabled(account_, idAcctSignIn));
  // A refused sign-in must leave no session file behind, or the next start could take the member
  // for signed in.
  EXPECT_FALSE(std::filesystem::exists(MemberSessionFilePath(StateDir())));
  Screen(account_, "account-sign-in-refused");

  // The next attempt clears the old reason once its checks pass.
  testpeers::ScriptMemberFlow(*fake_, member_);
  // Only the password is typed again. The attempt passes the address check, so the refused one
  // must have left the e-mail in its field.
  Type(idAcctPW, "a-password");
  ASSERT_TRUE(ClickIn(account_, idAcctSignIn));
  Settle();
  EXPECT_FALSE(Exists(account_));
  // The window is gone and its error line with it, so the text is read from the shared record,
  // under the mutex that guards it.
  std::lock_guard lock(app_.mu);
  EXPECT_EQ(app_.acctErrMsg, "");
}

// The sign-in call is held on its task, which gives the test a fixed moment at which the task is
// running. held and calls are captured by reference, so the task must have ended before the test
// returns.
TEST_F(AccountWindowTest, WhileASignInRunsTheFormsButtonsAreDisabledAndASecondClickIsIgnored) {
  testpeers::ScriptMemberFlow(*fake_, member_);
  heldCall held;
  int calls = 0;
  // Starting from the system calls and replacing one member leaves every other call real.
  accountCalls replaced = systemAccountCalls();
  replaced.signIn = [&held, &calls](std::string_view base, std::string_view dir, std::string_view email,
                                    std::string_view password, bool registration) {
    // The counter is a plain int written on the task's thread. The test reads it only after
    // Settle.
    ++calls;
    held.waitReleased();
    // Once released, the real sign-in runs with the arguments it was given, so the form still
    // closes in the ordinary way.
    return signInMember(base, dir, email, password, registration);
  };
  scopedAccountCalls scoped(replaced);
  OpenAccount();
  Type(idAcctEmail, member_.email);
  Type(idAcctPW, "a-password");
  ASSERT_TRUE(ClickIn(account_, idAcctSignIn));
  // Waiting for the call to be entered makes the button checks below independent of how fast the
  // task starts.
  ASSERT_TRUE(held.waitEntered());
  for (int id : {idAcctSignIn, idAcctRegister}) EXPECT_FALSE(Enabled(account_, id)) << id;
  EXPECT_TRUE(Enabled(account_, idAcctClose));
  Screen(account_, "account-signing-in");
  // A disabled button takes no click, so acctSubmit is called directly on the GUI thread. That
  // reaches the busy check itself, and the count of 1 below shows that no second call came of it.
  OnGui([this] { acctSubmit(app_, true); });
  // The release must come before Settle, which waits for the task; the other way round the task
  // would never end.
  held.release();
  Settle();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Exists(account_));
}

TEST_F(AccountWindowTest, ASessionOfAnotherControlPlaneOpensTheForm) {
  testpeers::ScriptMemberFlow(*fake_, member_);
  // The session is saved under another base URL before the GUI starts, so the client finds a valid
  // file that does not belong to its control plane.
  SaveSession("https://other.control.test");
  StartGui();
  OnGui([this] { refreshAccountAsync(app_); });
  Settle();
  EXPECT_FALSE(Account().SignedIn);
  // A foreign session counts as signed out, not as a failed fetch: there is no error, and the
  // label is the plain "Sign in".
  EXPECT_FALSE(Account().FetchErr.has_value());
  EXPECT_EQ(Account().pillLabel(), "Sign in");
  OpenAccount();
  EXPECT_NE(desk::FindControl(account_, idAcctEmail), nullptr);
  EXPECT_EQ(desk::FindControl(account_, idAcctInfoEmail), nullptr);
  EXPECT_TRUE(fake_->Requests().empty()) << "nothing is fetched for a foreign session";
}

TEST_F(AccountWindowTest, SignOutEndsTheSessionAndClosesTheWindow) {
  SignedIn();
  OpenAccount();
  // The Devices window is open so that the sign-out has to take down both windows.
  OpenDevices();
  ASSERT_TRUE(ClickIn(account_, idAcctSignOut));
  Settle();
  EXPECT_EQ(RequestsTo(testpeers::fakeMemberLogoutPath), 1);
  EXPECT_FALSE(std::filesystem::exists(MemberSessionFilePath(StateDir())));
  EXPECT_FALSE(Account().SignedIn);
  EXPECT_FALSE(Exists(account_));
  EXPECT_FALSE(Exists(devices_)) << "the Devices window goes with the Account window";
  EXPECT_EQ(app_.hwndDevices, nullptr);
  EXPECT_TRUE(MainEnabled());

  OpenAccount();
  // With the session gone the window opens with the form again.
  EXPECT_NE(desk::FindControl(account_, idAcctEmail), nullptr);
}

TEST_F(AccountWindowTest, TheDailyClaimRefreshesTheSummaryAndTheButtonFollowsIt) {
  // An empty time means that the claim can be made now.
  member_.nextClaimAvailableAt = "";
  // The copy is taken after that change and then given the values the control plane reports once
  // the claim is made.
  testpeers::FakeMember claimed = member_;
  claimed.nextClaimAvailableAt = "2027-01-02T00:00:00Z";
  claimed.todayUsedSeconds = 0;
  claimed.dailyQuotaSeconds = 7200;
  // SignedIn must run before the two replies are scripted. Its own fetch reads the same path and
  // would otherwise take the reply meant for the claim.
  SignedIn();
  // The fetch of SignedIn read the claim as available; then the claim and
  // the reading after it.
  fake_->Script(testpeers::fakeDailyFreePath, {EnvelopeReply(true, json::object()),
                                               EnvelopeReply(true, testpeers::DailyFreeData(claimed))});
  OpenAccount();
  ASSERT_EQ(Account().ClaimState, "available");
  EXPECT_TRUE(Enabled(account_, idAcctClaim));
  const desk::Picture before = Screen(account_, "account-claim-available");

  ASSERT_TRUE(ClickIn(account_, idAcctClaim));
  Settle();
  // One path serves both the claim and the reading of its state, so only the POST requests count
  // as claims.
  int posts = 0;
  for (const auto& request : fake_->Requests()) {
    posts += request.path == testpeers::fakeDailyFreePath && request.method == "POST";
  }
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(Account().ClaimState, "claimed");
  // These numbers exist only in the second scripted reply, so they show that the summary was read
  // again after the claim.
  EXPECT_EQ(TextOf(account_, idAcctInfoQuota), "Daily quota: 0 / 7200 s");
  EXPECT_FALSE(Enabled(account_, idAcctClaim));
  const desk::Picture after = Screen(account_, "account-claimed");
  const platform::RECT claim = clientPlace(account_, desk::FindControl(account_, idAcctClaim));
  bool labelChanged = false;
  for (int y = claim.top; y < claim.bottom; ++y) {
    // Both pictures show the same window in the same layout, so equal coordinates are the same
    // spot of the button. One differing pixel is enough.
    for (int x = claim.left; x < claim.right; ++x) labelChanged = labelChanged || before.at(x, y) != after.at(x, y);
  }
  EXPECT_TRUE(labelChanged);
}

TEST_F(AccountWindowTest, AClaimWithoutASessionAsksForASignIn) {
  member_.nextClaimAvailableAt = "";
  SignedIn();
  OpenAccount();
  // The session file goes while the window is open. The summary in memory still says signed in, so
  // the button stays enabled and the claim itself has to notice the loss. The returned error
  // converts to false when the deletion succeeded.
  ASSERT_FALSE(DeleteMemberSession(StateDir()));
  ASSERT_TRUE(ClickIn(account_, idAcctClaim));
  Settle();
  EXPECT_EQ(TextOf(account_, idAcctErr), "Sign in to view and redeem points.");
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(Account().SignedIn) << "the summary keeps its values";
  Screen(account_, "account-error-line");
}

TEST_F(AccountWindowTest, AFailedFetchShowsTheUnavailableLineAndIsNotRetriedByItself) {
  testpeers::ScriptMemberFlow(*fake_, member_);
  // This replaces the answer of one path after the whole flow was scripted, so the snapshot alone
  // fails.
  fake_->Script(testpeers::fakeMembershipSnapshotPath, testpeers::Reply{.status = 500, .body = "down"});
  SaveSession();
  StartGui();
  OnGui([this] { refreshAccountAsync(app_); });
  Settle();
  // Being signed in rests on the saved session, so a failed fetch does not take it away.
  ASSERT_TRUE(Account().SignedIn);
  ASSERT_TRUE(Account().FetchErr.has_value());
  EXPECT_EQ(Account().summaryLines().size(), 2u);
  // Later checks compare with this count, so they do not depend on how many requests the first
  // refresh made.
  const int fetches = RequestsTo(testpeers::fakeMembershipSnapshotPath);

  OpenAccount();
  EXPECT_EQ(TextOf(account_, idAcctInfoQuota), "Quota unavailable (network or sign-in), retry later.");
  EXPECT_EQ(TextOf(account_, idAcctInfoSub), "");
  // A view that already holds a fetch error is not fetched again by opening the window.
  EXPECT_EQ(RequestsTo(testpeers::fakeMembershipSnapshotPath), fetches);

  // A signed-in view without a reading yet is fetched on opening.
  OnGui([this] { closeAccount(app_); });
  {
    std::lock_guard lock(app_.mu);
    // This view has neither a quota nor an error, which is the state that makes opening fetch. The
    // window was closed first because an open one would only be brought forward.
    app_.acct = accountView{.SignedIn = true, .Email = member_.email};
  }
  testpeers::ScriptMemberFlow(*fake_, member_);
  OpenAccount();
  // Exactly one more request: the opening fetches once and the result reaches the open window.
  EXPECT_EQ(RequestsTo(testpeers::fakeMembershipSnapshotPath), fetches + 1);
  EXPECT_EQ(TextOf(account_, idAcctInfoQuota), "Daily quota: 600 / 3600 s");
}

TEST_F(AccountWindowTest, RenewOpensThePurchasePageOrSaysTheBrowserCouldNotStart) {
  SignedIn();
  OpenAccount();
  ASSERT_TRUE(ClickIn(account_, idAcctRenew));
  const auto starts = BrowserStarts();
  ASSERT_EQ(starts.size(), 1u);
  // The simulated desktop records the arguments of the browser start: the url.dll entry that opens
  // an address, then the page.
  EXPECT_EQ(starts[0], json::array({"url.dll,FileProtocolHandler", "https://tamrel.app/legal/purchase-loop/"}));
  EXPECT_EQ(TextOf(account_, idAcctErr), "");

  // The base is replaced while the window is open and the next click already uses it. A file:
  // address is refused before anything starts, so the count below stays at 1.
  scopedBuiltinOverride notWeb(builtinSetting::legalPageBase, "file:///C:/Windows");
  ASSERT_TRUE(ClickIn(account_, idAcctRenew));
  EXPECT_EQ(BrowserStarts().size(), 1u);
  EXPECT_EQ(TextOf(account_, idAcctErr), "Could not open the browser. Please open the legal page from the site.");
}

TEST_F(AccountWindowTest, CloseAndTheCloseBoxCloseTheWindowAndItsDevicesWindow) {
  SignedIn();
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Close");
    OpenAccount();
    OpenDevices();
    if (closeBox) {
      // WM_CLOSE is only put in the queue here, so Idle has to let the GUI handle it before the
      // checks.
      ASSERT_TRUE(desk::PostMessageW(account_, platform::WM_CLOSE, 0, 0));
      Idle();
    } else {
      ASSERT_TRUE(ClickIn(account_, idAcctClose));
    }
    EXPECT_FALSE(Exists(account_));
    EXPECT_FALSE(Exists(devices_));
    EXPECT_EQ(app_.hwndAcct, nullptr);
    EXPECT_EQ(app_.hwndAcctErr, nullptr);
    // All three handles must be cleared; a stale one would pass for an open window when the next
    // pass opens them again.
    EXPECT_EQ(app_.hwndDevices, nullptr);
    EXPECT_TRUE(MainEnabled());
    // ctrls is keyed by window and control id. Entries of a closed window would outlive it and
    // could be taken for controls of a later window with the same handle, so the whole map is
    // searched.
    for (const auto& [key, control] : app_.ctrls) {
      EXPECT_NE(key.first, account_) << "control " << key.second << " is forgotten";
      EXPECT_NE(key.first, devices_) << "control " << key.second << " is forgotten";
    }
    EXPECT_TRUE(Account().SignedIn) << "the account outlives the window";
  }
}

// Each task of the window, made to fail by a panic in its call.
TEST_F(AccountWindowTest, ATaskThatPanicsIsReportedAndGivesTheBusyFlagBack) {
  bridge::CrashConfig crashes;
  // The spool lies under the test's own directory, so it starts empty and the lines in it can be
  // counted.
  crashes.SpoolDir = (root_ / "crash").string();
  bridge::InstallCrashHandler(crashes);
  // The claim case needs its button enabled, hence a member whose claim is open.
  member_.nextClaimAvailableAt = "";
  SignedIn();
  // The generic parameters fit any argument list. The return type is spelled out because the body
  // only throws; fetchQuota and claimDaily share it, while the other two calls need lambdas with
  // their own.
  const auto panic = [](auto&&...) -> base::Result<quotaData> { throw std::runtime_error("account task panic"); };
  struct Case {
    const char* name;
    std::function<void(accountCalls&)> breakCall;
    int button;  // the click that starts the task; 0: the fetch, as the GUI start runs it
  };
  const Case cases[] = {
      {"fetch", [&](accountCalls& calls) { calls.fetchQuota = panic; }, 0},
      {"claim", [&](accountCalls& calls) { calls.claimDaily = panic; }, idAcctClaim},
      {"devices",
       [](accountCalls& calls) {
         calls.fetchProfile = [](auto&&...) -> base::Result<memberProfileView> { throw std::runtime_error("panic"); };
       },
       idAcctDevices},
      {"sign-out",
       [](accountCalls& calls) {
         calls.signOut = [](auto&&...) -> base::Error { throw std::runtime_error("panic"); };
       },
       idAcctSignOut},
  };
  // One window serves all cases. Each must leave it open and signed in, including the sign-out,
  // whose call fails before the session is ended.
  OpenAccount();
  int reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every pass starts from the system calls again, so only one call is broken at a time.
    accountCalls broken = systemAccountCalls();
    c.breakCall(broken);
    scopedAccountCalls scoped(broken);
    if (c.button == 0) {
      OnGui([this] { refreshAccountAsync(app_); });
    } else {
      ASSERT_TRUE(ClickIn(account_, c.button));
    }
    Settle();
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Enabled(account_, idAcctSignOut)) << "the window was told the task ended";
    std::ifstream spooled(root_ / "crash" / std::string(bridge::crashSpoolFileName));
    int lines = 0;
    for (std::string line; std::getline(spooled, line);) {
      // A record without a kind yields the empty default and fails the comparison, where a plain
      // lookup would throw.
      EXPECT_EQ(json::parse(line).value("kind", ""), "panic");
      ++lines;
    }
    // The reports add up in one file, so the expected count grows with the cases: 1 line after the
    // first and 4 after the last. A task reported twice or not at all breaks the count.
    EXPECT_EQ(lines, ++reports);
  }
}

TEST_F(AccountWindowTest, TheTextsFollowTheDisplayLanguageAtOpening) {
  // The language is set before the window opens, since the window takes its texts at that moment.
  // Labels and units change, the numbers and the address do not.
  SetLanguageFromFlag(langTraditionalChinese);
  SignedIn();
  OpenAccount();
  desk::WindowInfo info;
  ASSERT_TRUE(desk::Describe(account_, info));
  EXPECT_EQ(info.text, "帳戶");
  EXPECT_EQ(TextOf(account_, idAcctInfoEmail), "已登入：member@fake.test");
  EXPECT_EQ(TextOf(account_, idAcctInfoQuota), "每日配額：600 / 3600 秒");
  EXPECT_EQ(TextOf(account_, idAcctVersion), std::string("版本 ") + buildID);
  Screen(account_, "account-signed-in-zh");
}

// The whole GUI: the main window's account button opens the window, and the
// main window closes it after the sign-in and shows the member.
class AccountThroughMainWindowTest : public testsupport::GuiWindowTest {
 protected:
  // The order matters: the certificate must exist before its CA file can be named in the
  // environment, and both before the server starts with it. The server speaks https because the
  // client sends credentials to nothing else.
  void SetUp() override {
    GuiWindowTest::SetUp();
    auto made = testpeers::TestCertificates::Make({"127.0.0.1"});
    ASSERT_TRUE(made) << made.error().Message();
    certs_.emplace(std::move(*made));
    // The data protection directory lies in the test's state directory, so the session is
    // protected with keys of this test alone.
    keys_.emplace(platform::kDataProtectionDirectoryVariable, (stateDir_ / "dpapi").string());
    trustedCA_.emplace(http::caFileVariable, certs_->CAFile());
    auto started = testpeers::FakeControlPlane::Start(
        {.scheme = testpeers::Scheme::https,
         .tls = testpeers::TLSServerOptions{.certFile = certs_->CertFile(), .keyFile = certs_->KeyFile()}});
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
    testpeers::ScriptMemberFlow(*fake_, member_);
  }
  // Tasks are joined first, as they may still use the server and the environment. Then the window
  // goes, the server after it, and the environment variables last.
  void TearDown() override {
    joinGuiTasks();
    GuiWindowTest::TearDown();
    fake_.reset();
    trustedCA_.reset();
    keys_.reset();
  }
  // The clicks handled, every task they started ended, and what the tasks
  // posted handled.
  void Settle() {
    Idle();
    joinGuiTasks();
    Idle();
    // After a sign-in or a close there is no Account window left, and then there is nothing more
    // to wait for.
    if (platform::HWND account = desk::FindWindowOf(accountWindowClass)) {
      ASSERT_TRUE(desk::WaitForIdle(account));
    }
  }

  testpeers::FakeMember member_;
  std::unique_ptr<testpeers::FakeControlPlane> fake_;

 private:
  // These are optional because SetUp makes them and TearDown ends them at a chosen point. The CA
  // variable names a file of certs_, so certs_ is kept until after the variable is reset.
  std::optional<testpeers::TestCertificates> certs_;
  std::optional<base::testsupport::ScopedEnvironment> keys_;
  std::optional<base::testsupport::ScopedEnvironment> trustedCA_;
};

TEST_F(AccountThroughMainWindowTest, SignInFromTheAccountButtonClosesTheFormAndShowsTheMember) {
  StartGUI(96, guiLaunch{.apiBase = fake_->BaseURL()});
  // The start may have begun a task of its own; it has ended before the button is clicked.
  Settle();
  ASSERT_TRUE(desk::ClickControl(Button(idBtnAccount)));
  Settle();
  platform::HWND account = desk::FindWindowOf(accountWindowClass);
  ASSERT_NE(account, nullptr);
  desk::WindowInfo main;
  ASSERT_TRUE(desk::Describe(hwnd_, main));
  EXPECT_FALSE(main.enabled);

  ASSERT_TRUE(desk::TypeText(desk::FindControl(account, idAcctEmail), member_.email));
  ASSERT_TRUE(desk::TypeText(desk::FindControl(account, idAcctPW), "a-password"));
  ASSERT_TRUE(desk::ClickControl(desk::FindControl(account, idAcctSignIn)));
  Settle();
  {
    std::lock_guard lock(app_->mu);
    // Checked before the window, so that a refused sign-in prints its reason and not just that the
    // form is still open.
    EXPECT_EQ(app_->acctErrMsg, "");
  }
  EXPECT_EQ(desk::FindWindowOf(accountWindowClass), nullptr);
  ASSERT_TRUE(desk::Describe(hwnd_, main));
  EXPECT_TRUE(main.enabled);
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->acct.pillLabel(), member_.email);
    EXPECT_TRUE(app_->acct.QuotaOK);
  }
  Capture("main-signed-in");

  ASSERT_TRUE(desk::ClickControl(Button(idBtnAccount)));
  Settle();
  // The second opening makes a new window, so its handle has to be looked up again; the old one
  // belongs to the closed form.
  account = desk::FindWindowOf(accountWindowClass);
  ASSERT_NE(account, nullptr);
  desk::WindowInfo quota;
  ASSERT_TRUE(desk::Describe(desk::FindControl(account, idAcctInfoQuota), quota));
  EXPECT_EQ(quota.text, "Daily quota: 600 / 3600 s");
  ASSERT_TRUE(desk::PostMessageW(account, platform::WM_CLOSE, 0, 0));
  Settle();
  EXPECT_EQ(desk::FindWindowOf(accountWindowClass), nullptr);
}

}  // namespace
}  // namespace tamrel::winclient
