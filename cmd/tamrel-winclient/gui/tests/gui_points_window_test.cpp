// The Points window on the simulated desktop against the fake control plane:
// its states and pictures, the item rows and their busy labels, redemption
// outcomes, the look-up, and busy flags that a failed or panicking task
// clears.
#include "cmd/tamrel-winclient/gui/gui_points_window.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/gui/gui_dialog_controls.h"
#include "cmd/tamrel-winclient/gui/gui_texts.h"
#include "cmd/tamrel-winclient/gui/tests/gui_member_window_fixture.h"
#include "testpeers/http/fake_points_endpoints.h"

namespace tamrel::winclient {
namespace {

namespace desk = platform::win32k;
using nlohmann::json;
using testpeers::EnvelopeReply;
using testpeers::Reply;

class PointsWindowTest : public testsupport::MemberWindowTest {
 protected:
  void SetUp() override {
    MemberWindowTest::SetUp();
    SignIn();
    testpeers::ScriptPointsFlow(*fake_, points_);
  }

  // The member's items, the one at soldOutRow (if any) out of stock.
  void ScriptItems(int count, int soldOutRow = -1) {
    testpeers::FakePointsMember member = points_;
    member.skus = count;
    json data = testpeers::PointsSkusData(member);
    if (soldOutRow >= 0) data["skus"][soldOutRow]["stock_status"] = "sold_out";
    fake_->Script(testpeers::fakePointsSkusPath, EnvelopeReply(true, data));
  }
  void ScriptLedger(int entries) {
    testpeers::FakePointsMember member = points_;
    member.ledgerEntries = entries;
    fake_->Script(testpeers::fakePointsStatusPath, EnvelopeReply(true, testpeers::PointsStatusData(member)));
  }

  platform::HWND Open() {
    openPoints(*app_);
    EXPECT_NE(app_->hwndPts, nullptr);
    return app_->hwndPts;
  }
  platform::HWND OpenLoaded() {
    platform::HWND window = Open();
    Settle();
    return window;
  }

  pointsDialogState State() {
    std::lock_guard lock(app_->mu);
    return app_->pts;
  }

  static std::string Row(int i) {
    return pointsSkuRowText("Standard " + std::to_string(i + 1) + " day", 500, std::to_string(i + 1) + "d");
  }

  testpeers::FakePointsMember points_;
};

TEST_F(PointsWindowTest, OpensLoadingThenShowsTheBalanceTheLedgerAndTheItems) {
  ScriptItems(3);
  // The load waits until the picture of the loading window is taken.
  pointsCalls held = systemPointsCalls();
  held.loadSession = [this, real = held.loadSession](std::string_view dir, std::string_view base) {
    gate_.pass();
    return real(dir, base);
  };
  std::optional<scopedPointsCalls> scoped(std::in_place, held);
  platform::HWND window = Open();
  ASSERT_TRUE(gate_.reached());
  EXPECT_EQ(TextOf(window, idPtsBalance), "Loading…");
  EXPECT_FALSE(Control(window, idPtsSku0).visible);
  EXPECT_FALSE(Control(window, idPtsRetry).visible);
  EXPECT_FALSE(Enabled(app_->hwnd)) << "the main window is disabled under the window";
  Screen(window, "points-loading");

  gate_.open();
  Settle();
  scoped.reset();
  EXPECT_EQ(TextOf(window, idPtsBalance), "Balance: 1200");
  EXPECT_EQ(TextOf(window, idPtsFlow), "+10  checkin  posted  2026-12-11\r\n-20  redeem  posted  2026-12-12\r\n"
                                       "+30  checkin  posted  2026-12-13");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TextOf(window, idPtsSku0 + i), Row(i));
    const desk::WindowInfo button = Control(window, idPtsSkuBtn0 + i);
    EXPECT_TRUE(button.visible);
    EXPECT_TRUE(button.enabled);
    EXPECT_EQ(button.text, "Redeem");
  }
  EXPECT_FALSE(Control(window, idPtsRetry).visible);
  EXPECT_EQ(TextOf(window, idPtsErr), "");
  Screen(window, "points-loaded");
}

TEST_F(PointsWindowTest, ShowsAtMostSixItemsAndTenLedgerLinesAndHidesTheRowsLeftOver) {
  const struct {
    int items;
    int ledger;
    std::size_t rowsShown;
    std::size_t ledgerLines;
    std::string screen;
  } cases[] = {
      {8, 12, 6, 10, "points-more-than-six"},
      {2, 3, 2, 3, ""},
      {0, 0, 0, 1, "points-empty"},
  };
  platform::HWND window = OpenLoaded();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items");
    ScriptItems(c.items);
    ScriptLedger(c.ledger);
    ASSERT_TRUE(Click(window, idPtsRefresh));
    Settle();
    const std::string ledger = TextOf(window, idPtsFlow);
    EXPECT_EQ(static_cast<std::size_t>(std::count(ledger.begin(), ledger.end(), '\n')) + 1, c.ledgerLines);
    if (c.ledger == 0) {
      EXPECT_EQ(ledger, "No points activity yet.");
    }
    for (std::size_t i = 0; i < pointsSkuRows; ++i) {
      const bool shown = i < c.rowsShown;
      const int row = static_cast<int>(i);
      const desk::WindowInfo label = Control(window, idPtsSku0 + row);
      EXPECT_EQ(label.visible, shown) << "row " << i;
      EXPECT_EQ(label.text, shown ? Row(row) : "") << "row " << i;
      EXPECT_EQ(Control(window, idPtsSkuBtn0 + row).visible, shown) << "row " << i;
    }
    if (!c.screen.empty()) Screen(window, c.screen);
  }
}

TEST_F(PointsWindowTest, ASoldOutItemSaysSoAndCannotBeRedeemed) {
  ScriptItems(3, 1);
  platform::HWND window = OpenLoaded();
  EXPECT_EQ(TextOf(window, idPtsSku0 + 1), Row(1) + " (sold out)");
  EXPECT_FALSE(Control(window, idPtsSkuBtn0 + 1).enabled);
  EXPECT_TRUE(Control(window, idPtsSkuBtn0 + 2).enabled);
  EXPECT_FALSE(Click(window, idPtsSkuBtn0 + 1));
  pointsRedeemAt(*app_, 1);
  EXPECT_FALSE(State().busy) << "a sold-out item is not redeemed from the command either";
  Settle();
  EXPECT_EQ(RequestsFor(testpeers::fakePointsRedeemIntentsPath), 0u);
}

TEST_F(PointsWindowTest, OnlyTheRowBeingRedeemedReadsRedeemingAndEveryActionWaits) {
  ScriptItems(3);
  pointsCalls held = systemPointsCalls();
  held.redeem = [this, real = held.redeem](std::string_view base, const std::optional<MemberSession>& session,
                                            std::string_view sku, std::int64_t quantity, std::string_view key) {
    gate_.pass();
    return real(base, session, sku, quantity, key);
  };
  scopedPointsCalls scoped(held);
  platform::HWND window = OpenLoaded();

  ASSERT_TRUE(Click(window, idPtsSkuBtn0 + 1));
  ASSERT_TRUE(gate_.reached());
  for (int i = 0; i < 3; ++i) {
    const desk::WindowInfo button = Control(window, idPtsSkuBtn0 + i);
    EXPECT_EQ(button.text, i == 1 ? "Redeeming…" : "Redeem") << "row " << i;
    EXPECT_FALSE(button.enabled) << "row " << i;
  }
  for (int id : {idPtsRefresh, idPtsQueryBtn}) EXPECT_FALSE(Control(window, id).enabled) << id;
  Screen(window, "points-redeeming");
  refreshPointsAsync(*app_);
  pointsRedeemAt(*app_, 0);
  EXPECT_EQ(State().busySku, "sku_2") << "a second task waits for the first";

  gate_.open();
  Settle();
  EXPECT_FALSE(State().busy);
  for (int i = 0; i < 3; ++i) {
    const desk::WindowInfo button = Control(window, idPtsSkuBtn0 + i);
    EXPECT_EQ(button.text, "Redeem");
    EXPECT_TRUE(button.enabled);
  }
  EXPECT_EQ(RequestsFor(testpeers::fakePointsRedeemIntentsPath), 1u);
}

TEST_F(PointsWindowTest, AConfirmedRedemptionReloadsAndARefusedOneOnlySaysWhy) {
  const struct {
    std::string name;
    json reply;
    std::string errorLine;
    std::string resultLine;
    std::size_t statusLoads;
  } cases[] = {
      {"confirmed", testpeers::PointsRedeemConfirmedData(points_), "",
       "Redemption result: Redemption accepted.  Ref: rdm_fake_1", 2},
      {"insufficient", {{"status", "insufficient_points"}, {"denied_reason", "insufficient_points"}},
       "Not enough points for this item.", "Redemption result: Not enough points for this item.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->Script(testpeers::fakePointsRedeemIntentsPath, EnvelopeReply(true, c.reply));
    const std::size_t loadsBefore = RequestsFor(testpeers::fakePointsStatusPath);
    platform::HWND window = OpenLoaded();
    ASSERT_TRUE(Click(window, idPtsSkuBtn0));
    Settle();
    EXPECT_EQ(TextOf(window, idPtsErr), c.errorLine);
    EXPECT_EQ(TextOf(window, idPtsResult), c.resultLine);
    EXPECT_EQ(RequestsFor(testpeers::fakePointsStatusPath) - loadsBefore, c.statusLoads);
    Screen(window, "points-redeemed-" + c.name);
    ASSERT_TRUE(Click(window, idPtsClose));
  }
}

TEST_F(PointsWindowTest, AFailedOrPanickingTaskClearsTheBusyFlag) {
  const auto panics = [](auto&&...) -> pointsRedeemFetch { throw std::runtime_error("redeem exploded"); };
  const struct {
    std::string name;
    std::function<void(pointsCalls&)> change;
    int click;
    std::string crash;  // a text of the crash report, when the task panicked
  } cases[] = {
      {"redeem transport failure", [](pointsCalls&) {}, idPtsSkuBtn0, ""},
      {"redeem panic", [&](pointsCalls& calls) { calls.redeem = panics; }, idPtsSkuBtn0, "redeem exploded"},
      {"look-up panic",
       [](pointsCalls& calls) {
         calls.fetchRedemption = [](auto&&...) -> pointsRedemptionFetch {
           throw std::runtime_error("lookup exploded");
         };
       },
       idPtsQueryBtn, "lookup exploded"},
      {"load panic",
       [](pointsCalls& calls) {
         calls.fetchStatus = [](auto&&...) -> pointsStatusFetch { throw std::runtime_error("load exploded"); };
       },
       idPtsRefresh, "load exploded"},
  };
  fake_->Script(testpeers::fakePointsRedeemIntentsPath, Reply{.drop = Reply::Drop::beforeReply});
  platform::HWND window = OpenLoaded();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pointsCalls calls = systemPointsCalls();
    c.change(calls);
    {
      scopedPointsCalls scoped(calls);
      ASSERT_TRUE(Click(window, c.click));
      Settle();
    }
    const pointsDialogState state = State();
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(state.busySku, "");
    EXPECT_TRUE(Control(window, idPtsRefresh).enabled);
    EXPECT_TRUE(Control(window, idPtsQueryBtn).enabled);
    if (c.crash.empty()) {
      EXPECT_NE(TextOf(window, idPtsErr), "") << "a transport failure is told";
    } else {
      EXPECT_NE(CrashReports().find(c.crash), std::string::npos) << "the panic is reported";
    }
    // The window takes the next click: a load with the control plane's calls.
    ASSERT_TRUE(Click(window, idPtsRefresh));
    Settle();
    EXPECT_EQ(TextOf(window, idPtsBalance), "Balance: 1200");
    EXPECT_TRUE(Control(window, idPtsSkuBtn0).enabled);
  }
}

TEST_F(PointsWindowTest, TheLookUpShowsTheRedemptionOrWhatIsMissing) {
  const struct {
    std::string reference;
    std::string statusLine;
    std::string errorLine;
  } cases[] = {
      {"  rdm_fake_1 ", "Fulfilled.  charged 500 pts", ""},
      {"   ", "", "Enter a redemption reference."},
  };
  platform::HWND window = OpenLoaded();
  for (const auto& c : cases) {
    SCOPED_TRACE("reference '" + c.reference + "'");
    ASSERT_TRUE(desk::TypeText(desk::FindControl(window, idPtsQueryEdit), c.reference));
    ASSERT_TRUE(Click(window, idPtsQueryBtn));
    Settle();
    EXPECT_EQ(TextOf(window, idPtsQueryStatus), c.statusLine);
    EXPECT_EQ(TextOf(window, idPtsErr), c.errorLine);
  }
  Screen(window, "points-lookup-empty");
}

TEST_F(PointsWindowTest, SignedOutUnavailableAndAccountErrorsShowTheirOwnLines) {
  const struct {
    std::string name;
    bool signedIn;
    Reply statusReply;
    std::string balance;
    bool retry;
    bool errorShown;
  } cases[] = {
      {"signed-out", false, EnvelopeReply(true, testpeers::PointsStatusData(points_)),
       "Sign in to view and redeem points.", false, false},
      {"unavailable", true, Reply{.drop = Reply::Drop::beforeReply}, "Balance: —", true, true},
      {"account-refused", true, [] {
         Reply refused = EnvelopeReply(false, nullptr, "member_login_required");
         refused.status = 401;
         return refused;
       }(),
       "Sign in to view and redeem points.", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(MemberSessionFilePath(winStateDir()), ignored);
    if (c.signedIn) SignIn();
    fake_->Script(testpeers::fakePointsStatusPath, c.statusReply);
    const std::size_t loadsBefore = RequestsFor(testpeers::fakePointsStatusPath);
    platform::HWND window = OpenLoaded();
    EXPECT_EQ(TextOf(window, idPtsBalance), c.balance);
    EXPECT_EQ(Control(window, idPtsRetry).visible, c.retry);
    EXPECT_EQ(TextOf(window, idPtsErr) != "", c.errorShown) << TextOf(window, idPtsErr);
    EXPECT_FALSE(Control(window, idPtsSku0).visible);
    if (!c.signedIn) {
      EXPECT_EQ(RequestsFor(testpeers::fakePointsStatusPath), loadsBefore) << "nothing is asked";
    }
    Screen(window, "points-" + c.name);
    if (c.retry) {
      testpeers::ScriptPointsFlow(*fake_, points_);
      ASSERT_TRUE(Click(window, idPtsRetry));
      Settle();
      EXPECT_EQ(TextOf(window, idPtsBalance), "Balance: 1200");
      EXPECT_FALSE(Control(window, idPtsRetry).visible);
      EXPECT_EQ(TextOf(window, idPtsErr), "");
    }
    ASSERT_TRUE(Click(window, idPtsClose));
  }
}

TEST_F(PointsWindowTest, ClosingGivesTheInputBackAndReopeningShowsTheLastValues) {
  for (bool accountOpen : {false, true}) {
    SCOPED_TRACE(accountOpen ? "account window open" : "account window closed");
    std::optional<platform::HWND> account;
    if (accountOpen) {
      auto made = createWindow(0, testsupport::memberWindowHostClass, "account", dialogWindowStyle, 0, 0, 380, 480,
                               app_->hwnd, 0);
      ASSERT_TRUE(made);
      account = *made;
      app_->hwndAcct = *made;
    }
    platform::HWND window = OpenLoaded();
    if (account) {
      EXPECT_FALSE(Enabled(*account));
    }
    ASSERT_TRUE(Click(window, idPtsClose));
    EXPECT_EQ(app_->hwndPts, nullptr);
    EXPECT_EQ(desk::FindWindowOf(pointsWindowClass), nullptr);
    EXPECT_EQ(Enabled(app_->hwnd), !accountOpen) << "the main window stays under the Account window";
    if (account) {
      EXPECT_TRUE(Enabled(*account));
      win::DestroyWindow(*account);
      app_->hwndAcct = nullptr;
      win::EnableWindow(app_->hwnd, platform::TRUE);
    }
  }
  platform::HWND window = Open();
  EXPECT_EQ(TextOf(window, idPtsBalance), "Balance: 1200") << "until the new load ends";
  Settle();
}

TEST_F(PointsWindowTest, ARefreshTouchesOnlyItsOwnWindowsControls) {
  auto devices = createWindow(0, testsupport::memberWindowHostClass, "devices", dialogWindowStyle, 0, 0, 420, 480,
                              app_->hwnd, 0);
  ASSERT_TRUE(devices);
  app_->hwndDevices = *devices;
  ASSERT_TRUE(createDialogControl(*app_, *devices, "STATIC", "Devices: 2", dialogStaticStyle,
                                  {idPtsBalance, 24, 18, 372, 24}, nullptr));
  platform::HWND window = OpenLoaded();
  EXPECT_EQ(TextOf(window, idPtsBalance), "Balance: 1200");
  EXPECT_EQ(TextOf(*devices, idPtsBalance), "Devices: 2");
  win::DestroyWindow(*devices);
  app_->hwndDevices = nullptr;
}

}  // namespace
}  // namespace tamrel::winclient
