// The Referral window on the simulated desktop against the fake control
// plane: its states and pictures, copying to the clipboard (and the memory
// block a failed copy gives back), opening the QR code, and sharing with its
// busy label, its failures and a panicking task that clears the busy flag.
#include "cmd/tamrel-winclient/gui/gui_referral_window.h"

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/gui/tests/gui_member_window_fixture.h"
#include "platform/kernel32.h"
#include "platform/win32k/user.h"
#include "testpeers/http/fake_referral_endpoints.h"

namespace tamrel::winclient {
namespace {

namespace desk = platform::win32k;
using nlohmann::json;
using testpeers::EnvelopeReply;
using testpeers::Reply;

const std::string kSharePrefix = "Could not record the share, please retry. ";

class ReferralWindowTest : public testsupport::MemberWindowTest {
 protected:
  void SetUp() override {
    MemberWindowTest::SetUp();
    SignIn();
    testpeers::ScriptReferralFlow(*fake_, referrer_);
    calls_ = systemReferralCalls();
    calls_.openURL = [this](std::string_view url) {
      std::lock_guard lock(openedMu_);
      opened_.emplace_back(url);
      return true;
    };
    scoped_.emplace(calls_);
  }
  void TearDown() override {
    MemberWindowTest::TearDown();
    scoped_.reset();
  }

  // Replaces the calls from now on, the browser's recorder kept.
  void UseCalls(const referralCalls& calls) {
    scoped_.reset();
    scoped_.emplace(calls);
  }

  platform::HWND Open() {
    openReferral(*app_);
    EXPECT_NE(app_->hwndRef, nullptr);
    return app_->hwndRef;
  }
  platform::HWND OpenLoaded() {
    platform::HWND window = Open();
    Settle();
    return window;
  }

  std::vector<std::string> Opened() {
    std::lock_guard lock(openedMu_);
    return opened_;
  }
  std::string InviteLink() const { return fake_->BaseURL() + "/invite/" + referrer_.code; }

  testpeers::FakeReferrer referrer_;
  referralCalls calls_;

 private:
  std::optional<scopedReferralCalls> scoped_;
  std::mutex openedMu_;
  std::vector<std::string> opened_;
};

TEST_F(ReferralWindowTest, ShowsTheCodeTheLinkAndTheStatisticsOnceLoaded) {
  const struct {
    std::int64_t pending;
    std::string thirdLine;
    std::string screen;
  } cases[] = {
      {100, "Pending points: 100", "referral-ready"},
      {0, "", "referral-ready-nothing-pending"},
  };
  // The load waits until the picture of the loading window is taken.
  referralCalls held = calls_;
  held.loadSession = [this, real = held.loadSession](std::string_view dir, std::string_view base) {
    gate_.pass();
    return real(dir, base);
  };
  UseCalls(held);
  platform::HWND window = Open();
  ASSERT_TRUE(gate_.reached());
  EXPECT_EQ(TextOf(window, idRefCode), "Loading…");
  for (int id : {idRefCopyLink, idRefOpenQR, idRefCopyQR, idRefShare}) EXPECT_FALSE(Control(window, id).enabled);
  EXPECT_FALSE(Enabled(app_->hwnd));
  Screen(window, "referral-loading");
  gate_.open();
  Settle();
  UseCalls(calls_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    testpeers::FakeReferrer referrer = referrer_;
    referrer.pendingPoints = c.pending;
    testpeers::ScriptReferralFlow(*fake_, referrer);
    ASSERT_TRUE(Click(window, idRefRefresh));
    Settle();
    EXPECT_EQ(TextOf(window, idRefCode), referrer_.code);
    EXPECT_EQ(TextOf(window, idRefLink), InviteLink());
    EXPECT_EQ(TextOf(window, idRefStats1), "Successful referrals: 3");
    EXPECT_EQ(TextOf(window, idRefStats2), "Reward points: 300");
    EXPECT_EQ(TextOf(window, idRefStats3), c.thirdLine);
    for (int id : {idRefCopyLink, idRefOpenQR, idRefCopyQR, idRefShare, idRefRefresh}) {
      EXPECT_TRUE(Control(window, id).enabled) << id;
    }
    EXPECT_EQ(TextOf(window, idRefShare), "Share invite");
    EXPECT_FALSE(Control(window, idRefRetry).visible);
    Screen(window, c.screen);
  }
  ASSERT_TRUE(Click(window, idRefClose));
  EXPECT_EQ(app_->hwndRef, nullptr);
  EXPECT_TRUE(Enabled(app_->hwnd));
}

TEST_F(ReferralWindowTest, WithoutASessionACodeOrTheAccountTheWindowAsksForSignIn) {
  Reply refused = EnvelopeReply(false, nullptr, "member_login_required");
  refused.status = 401;
  json maskedCode = testpeers::ReferralStatusData(referrer_);
  maskedCode["referral_code"] = "TA**";
  const struct {
    std::string name;
    bool signedIn;
    Reply statusReply;
  } cases[] = {
      {"signed-out", false, EnvelopeReply(true, testpeers::ReferralStatusData(referrer_))},
      {"no-code", true, EnvelopeReply(true, maskedCode)},
      {"account-refused", true, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(MemberSessionFilePath(winStateDir()), ignored);
    if (c.signedIn) SignIn();
    fake_->Script(testpeers::fakeReferralStatusPath, c.statusReply);
    platform::HWND window = OpenLoaded();
    EXPECT_EQ(TextOf(window, idRefCode), "Sign in to get your invite link.");
    EXPECT_EQ(TextOf(window, idRefLink), "-");
    for (int id : {idRefCopyLink, idRefOpenQR, idRefCopyQR, idRefShare}) {
      EXPECT_FALSE(Control(window, id).enabled) << id;
    }
    EXPECT_TRUE(Control(window, idRefRefresh).enabled);
    EXPECT_FALSE(Control(window, idRefRetry).visible);
    EXPECT_EQ(TextOf(window, idRefErr), "") << "an account error only asks for the sign-in";
    EXPECT_EQ(TextOf(window, idRefStats1), "");
    Screen(window, "referral-" + c.name);
    ASSERT_TRUE(Click(window, idRefClose));
  }
}

TEST_F(ReferralWindowTest, AnUnavailableControlPlaneOffersRetry) {
  fake_->Script(testpeers::fakeReferralStatusPath, Reply{.drop = Reply::Drop::beforeReply});
  platform::HWND window = OpenLoaded();
  EXPECT_EQ(TextOf(window, idRefCode), "Referral unavailable (network or sign-in), retry later.");
  EXPECT_NE(TextOf(window, idRefErr), "");
  EXPECT_TRUE(Control(window, idRefRetry).visible);
  Screen(window, "referral-unavailable");

  testpeers::ScriptReferralFlow(*fake_, referrer_);
  ASSERT_TRUE(Click(window, idRefRetry));
  Settle();
  EXPECT_EQ(TextOf(window, idRefCode), referrer_.code);
  EXPECT_FALSE(Control(window, idRefRetry).visible);
  EXPECT_NE(TextOf(window, idRefErr), "") << "a refresh keeps the earlier error line";
}

TEST_F(ReferralWindowTest, CopyingPutsTheLinkOnTheClipboardAsUnicodeText) {
  const struct {
    int button;
    std::string suffix;
  } cases[] = {
      {idRefCopyLink, ""},
      {idRefCopyQR, "/qr.svg"},
  };
  platform::HWND window = OpenLoaded();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(Click(window, c.button));
    EXPECT_EQ(desk::ClipboardText(), InviteLink() + c.suffix);
    EXPECT_EQ(TextOf(window, idRefStatus), "Copied.");
    EXPECT_EQ(TextOf(window, idRefErr), "");
  }
  Screen(window, "referral-copied");
}

TEST_F(ReferralWindowTest, ACopyThatFindsTheClipboardBusyFailsAndGivesItsBlockBack) {
  platform::HWND window = OpenLoaded();
  ASSERT_TRUE(Click(window, idRefCopyQR));
  ASSERT_EQ(TextOf(window, idRefStatus), "Copied.");

  // Another program holds the clipboard open.
  testsupport::taskGate release;
  std::promise<bool> opened;
  std::thread holder([&] {
    opened.set_value(desk::OpenClipboard(nullptr) != platform::FALSE);
    release.pass();
    desk::CloseClipboard();
  });
  ASSERT_TRUE(opened.get_future().get());
  // Moveable blocks are numbered in steps of two: the copy's block is the
  // one between these two.
  platform::HGLOBAL before = platform::GlobalAlloc(platform::GMEM_MOVEABLE, 2);
  platform::GlobalFree(before);
  const bool clicked = Click(window, idRefCopyLink);
  platform::HGLOBAL after = platform::GlobalAlloc(platform::GMEM_MOVEABLE, 2);
  platform::GlobalFree(after);
  release.open();
  holder.join();

  ASSERT_TRUE(clicked);
  const auto number = [](platform::HGLOBAL block) { return reinterpret_cast<std::uintptr_t>(block); };
  ASSERT_EQ(number(after), number(before) + 4) << "the copy made one block";
  EXPECT_EQ(platform::GlobalFlags(reinterpret_cast<platform::HGLOBAL>(number(before) + 2)),
            platform::GMEM_INVALID_HANDLE)
      << "the block the clipboard did not take is freed";
  EXPECT_EQ(TextOf(window, idRefErr), "Could not copy, please retry.");
  EXPECT_EQ(TextOf(window, idRefStatus), "");
  EXPECT_EQ(desk::ClipboardText(), InviteLink() + "/qr.svg") << "the clipboard keeps what it held";
  Screen(window, "referral-copy-failed");

  ASSERT_TRUE(Click(window, idRefCopyLink));
  EXPECT_EQ(desk::ClipboardText(), InviteLink()) << "the clipboard was closed again";
  EXPECT_EQ(TextOf(window, idRefErr), "");
}

TEST_F(ReferralWindowTest, OpenQRGoesToTheBrowserWithTheQRLink) {
  platform::HWND window = OpenLoaded();
  ASSERT_TRUE(Click(window, idRefOpenQR));
  EXPECT_EQ(Opened(), std::vector<std::string>{InviteLink() + "/qr.svg"});
}

TEST_F(ReferralWindowTest, ASharingTaskHoldsEveryActionThenOpensTheInvite) {
  referralCalls held = calls_;
  held.recordShare = [this, real = held.recordShare](std::string_view base,
                                                     const std::optional<MemberSession>& session) {
    gate_.pass();
    return real(base, session);
  };
  UseCalls(held);
  platform::HWND window = OpenLoaded();
  ASSERT_TRUE(Click(window, idRefShare));
  ASSERT_TRUE(gate_.reached());
  EXPECT_EQ(TextOf(window, idRefShare), "Sharing…");
  for (int id : {idRefShare, idRefRefresh, idRefRetry}) EXPECT_FALSE(Control(window, id).enabled) << id;
  Screen(window, "referral-sharing");
  refreshReferralAsync(*app_);
  EXPECT_TRUE(Opened().empty());

  gate_.open();
  Settle();
  EXPECT_EQ(TextOf(window, idRefStatus), "Share recorded. Opening the invite link…");
  EXPECT_EQ(TextOf(window, idRefShare), "Share invite");
  EXPECT_TRUE(Control(window, idRefShare).enabled);
  EXPECT_EQ(Opened(), std::vector<std::string>{InviteLink()});
  EXPECT_EQ(RequestsFor(testpeers::fakeReferralStatusPath), 1u) << "the load asked while sharing was ignored";
  Screen(window, "referral-shared");
}

TEST_F(ReferralWindowTest, AFailedShareSaysWhyOpensNothingAndClearsTheBusyFlag) {
  const struct {
    std::string name;
    std::function<void(referralCalls&)> prepare;
    bool prefixed;
    std::string crash;
  } cases[] = {
      {"signed out meanwhile",
       [](referralCalls&) {
         std::error_code ignored;
         std::filesystem::remove(MemberSessionFilePath(winStateDir()), ignored);
       },
       false, ""},
      {"transport failure",
       [this](referralCalls&) {
         fake_->Script(testpeers::fakeReferralShareEntryPath, Reply{.drop = Reply::Drop::beforeReply});
       },
       true, ""},
      {"panic",
       [](referralCalls& calls) {
         calls.recordShare = [](auto&&...) -> referralShareFetch { throw std::runtime_error("share exploded"); };
       },
       false, "share exploded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    testpeers::ScriptReferralFlow(*fake_, referrer_);
    referralCalls calls = calls_;
    platform::HWND window = OpenLoaded();
    c.prepare(calls);
    UseCalls(calls);
    ASSERT_TRUE(Click(window, idRefShare));
    Settle();
    const std::string error = TextOf(window, idRefErr);
    if (c.crash.empty()) {
      EXPECT_NE(error, "");
      EXPECT_EQ(error.starts_with(kSharePrefix), c.prefixed) << error;
    } else {
      EXPECT_NE(CrashReports().find(c.crash), std::string::npos) << "the panic is reported";
    }
    EXPECT_EQ(TextOf(window, idRefStatus), "");
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(Control(window, idRefShare).enabled) << "the busy flag is cleared";
    EXPECT_EQ(TextOf(window, idRefShare), "Share invite");
    UseCalls(calls_);
    ASSERT_TRUE(Click(window, idRefClose));
  }
}

TEST_F(ReferralWindowTest, ABlankLinkShowsADashAndOnlyAnEmptyOneDisablesCopying) {
  const struct {
    std::string link;
    bool copyEnabled;
  } cases[] = {
      {"   ", true},
      {"", false},
  };
  platform::HWND window = OpenLoaded();
  for (const auto& c : cases) {
    SCOPED_TRACE("link '" + c.link + "'");
    Share(
        [&](guiApp& app) {
          app.ref.view.Link = c.link;
          app.ref.view.QRLink.clear();
        },
        wmAppReferral);
    EXPECT_EQ(TextOf(window, idRefLink), "-");
    EXPECT_EQ(Control(window, idRefCopyLink).enabled, c.copyEnabled);
    EXPECT_FALSE(Control(window, idRefCopyQR).enabled);
    EXPECT_FALSE(Control(window, idRefOpenQR).enabled);
  }
}

}  // namespace
}  // namespace tamrel::winclient
