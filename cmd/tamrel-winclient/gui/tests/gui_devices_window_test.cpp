// The Devices window on the simulated desktop against the fake control
// plane: its place over the Account window, loading, loaded and failed
// states with their pictures, a list longer than its box, the busy flag it
// shares with the Account window, and the ways it closes.
#include "cmd/tamrel-winclient/gui/gui_devices_window.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/gui/gui_account_tasks.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/tests/gui_account_window_fixture.h"

namespace tamrel::winclient {
namespace {

namespace desk = platform::win32k;
using nlohmann::json;
using testpeers::EnvelopeReply;
using testsupport::clientPlace;
using testsupport::pixelOf;

// Adds a scripted reply on top of the Account window fixture, which supplies the fake control
// plane, the window handles and the helpers used below.
class DevicesWindowTest : public testsupport::AccountWindowTest {
 protected:
  // A devices reply with n devices and m orders, out of limit slots.
  static json DevicesData(int n, int m, int limit) {
    // Starts as an empty array because a default json value is null, and with n = 0 nothing would
    // turn it into a list.
    json devices = json::array();
    // Counting from 1 makes odd rows windows and even rows android, dated 10 + i: row 1 is windows
    // on 2026-12-11, row 12 android on 2026-12-22. The date stays valid up to n = 21.
    for (int i = 1; i <= n; ++i) {
      devices.push_back({{"record_kind", "client_device"},
                         {"platform", i % 2 ? "windows" : "android"},
                         {"status", "active"},
                         {"last_connect_at", "2026-12-" + std::to_string(10 + i) + "T08:00:00Z"}});
    }
    json orders = json::array();
    for (int i = 1; i <= m; ++i) {
      orders.push_back({{"order_ref", "ord_" + std::to_string(i)},
                        {"payment_status", "paid"},
                        {"delivery_status", "delivered"},
                        {"membership_tier", "premium"}});
    }
    // active_device_count equals the number of rows here, so a test built on this reply cannot
    // tell which of the two a summary was made from.
    return {{"profile_available", true},
            {"profile", {{"devices", devices}, {"subscription", {{"active_device_count", n}, {"max_devices", limit}}}}},
            {"orders", orders}};
  }
};

class DevicesPlaceTest : public DevicesWindowTest, public ::testing::WithParamInterface<platform::UINT> {};

TEST_P(DevicesPlaceTest, ItOpensOverTheAccountWindowWithItsControlsInPlace) {
  const platform::UINT dpi = GetParam();
  StartGui(dpi);
  SignedIn();
  OpenAccount();
  OpenDevices();
  desk::WindowInfo info;
  ASSERT_TRUE(desk::Describe(devices_, info));
  EXPECT_EQ(info.text, "Devices");
  // Both windows share one window class, so a lookup by class alone cannot tell them apart; the
  // title can.
  EXPECT_EQ(info.className, accountWindowClass);
  EXPECT_EQ(info.screenRect.right - info.screenRect.left, scaled(devicesWindowW));
  EXPECT_EQ(info.screenRect.bottom - info.screenRect.top, scaled(devicesWindowH));
  struct placeCase {
    int id;
    platform::RECT at96;
  };
  // Edges at 96 DPI. The two buttons are 178 wide with 16 between them, and the list ends at 390,
  // 6 above the error line.
  const placeCase places[] = {
      {idDevSummary, {24, 18, 396, 42}},    {idDevList, {24, 50, 396, 390}},     {idDevErr, {24, 396, 396, 428}},
      {idDevRefresh, {24, 432, 202, 468}}, {idDevClose, {218, 432, 396, 468}},
  };
  for (const placeCase& c : places) {
    // Each edge is scaled by itself, not the width or height, so rounding falls on the same edges
    // that are compared.
    const platform::RECT want{scaled(c.at96.left), scaled(c.at96.top), scaled(c.at96.right), scaled(c.at96.bottom)};
    const platform::RECT got = clientPlace(devices_, desk::FindControl(devices_, c.id));
    EXPECT_EQ(std::tie(got.left, got.top, got.right, got.bottom), std::tie(want.left, want.top, want.right, want.bottom))
        << "control " << c.id << " at " << dpi << " DPI";
  }
  // No reply was scripted, so the single device, the single order and the limit of 5 are the
  // fake's own defaults.
  EXPECT_EQ(TextOf(devices_, idDevSummary), "Devices: 1 / 5");
  EXPECT_EQ(TextOf(devices_, idDevList),
            "Devices\r\nclient_device · windows · active  last 2026-12-30T21:15:00Z\r\n\r\nOrders\r\n"
            "ord_fake_1 · paid · delivered · Standard");
  EXPECT_EQ(TextOf(devices_, idDevErr), "");
  // The DPI is part of the picture's name, which keeps the two runs apart. The point sampled next,
  // (8, 8), lies outside every control, since they start at x = 24 and y = 18.
  const desk::Picture picture = Screen(devices_, "devices-loaded-" + std::to_string(dpi));
  EXPECT_EQ(picture.at(scaled(8), scaled(8)), pixelOf(themeFor(defaultThemeID).BgCanvas));
  // The Devices window disables nothing.
  EXPECT_TRUE(Enabled(account_, idAcctClose));
}

// 96 DPI is the Windows base, 144 is 150 percent.
INSTANTIATE_TEST_SUITE_P(Dpi, DevicesPlaceTest, ::testing::Values(96u, 144u));

TEST_F(DevicesWindowTest, ALongListIsCutAtTheBottomOfItsBox) {
  SignedIn();
  // Must be scripted before the window opens, because opening starts the load. Two headings, a
  // blank line, 12 devices and 9 orders make 24 lines. 12 devices against 5 slots also show that
  // the count is not capped at the limit.
  fake_->Script(testpeers::fakeMemberDevicesPath, EnvelopeReply(true, DevicesData(12, 9, 5)));
  OpenAccount();
  OpenDevices();
  // With a limit, the summary counts the rows against it.
  EXPECT_EQ(TextOf(devices_, idDevSummary), "Devices: 12 / 5");
  // The control keeps the whole text, down to the last device and order; the cut affects only what
  // is drawn.
  const std::string list = TextOf(devices_, idDevList);
  EXPECT_NE(list.find("windows · active  last 2026-12-11T08:00:00Z"), std::string::npos);
  EXPECT_NE(list.find("android · active  last 2026-12-22T08:00:00Z"), std::string::npos);
  EXPECT_NE(list.find("ord_9 · paid · delivered · Premium"), std::string::npos);
  const desk::Picture picture = Screen(devices_, "devices-many");
  // Between the list's box and the error line only the canvas shows.
  const platform::RECT box = clientPlace(devices_, desk::FindControl(devices_, idDevList));
  const platform::RECT error = clientPlace(devices_, desk::FindControl(devices_, idDevErr));
  const std::uint32_t canvas = pixelOf(themeFor(defaultThemeID).BgCanvas);
  // A RECT's bottom and right are exclusive, so box.bottom is the first row below the box. ASSERT
  // stops at the first wrong pixel; the gap holds over two thousand of them.
  for (int y = box.bottom; y < error.top; ++y) {
    for (int x = box.left; x < box.right; ++x) ASSERT_EQ(picture.at(x, y), canvas) << x << ", " << y;
  }
  // A row of text is cut at the box's bottom: ink right up to its edge.
  bool inked = false;
  // Looks at the last few rows inside the box. Any pixel that is not canvas counts as ink, so this
  // means text only while the box itself is painted in the canvas colour without a border.
  for (int y = box.bottom - scaled(4); y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) inked = inked || picture.at(x, y) != canvas;
  }
  EXPECT_TRUE(inked) << "the list fills its box to the bottom";
}

TEST_F(DevicesWindowTest, NoDevicesAndNoOrdersShowBothHeadings) {
  SignedIn();
  // A limit of 0 counts as no limit, so the summary has no slash part.
  fake_->Script(testpeers::fakeMemberDevicesPath, EnvelopeReply(true, DevicesData(0, 0, 0)));
  OpenAccount();
  OpenDevices();
  // Without a limit, the active count against the rows.
  EXPECT_EQ(TextOf(devices_, idDevSummary), "Devices: 0");
  EXPECT_EQ(TextOf(devices_, idDevList), "Devices\r\nNo device records yet.\r\n\r\nOrders\r\nNo orders yet.");
}

TEST_F(DevicesWindowTest, FailuresEmptyTheTextsAndShowTheirLine) {
  SignedIn();
  OpenAccount();
  OpenDevices();
  // The list has to hold text first, or finding it empty after a failure would prove nothing.
  ASSERT_FALSE(TextOf(devices_, idDevList).empty());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;
  };
  // The order matters: deleting the session is not undone, so it comes last, and the check after
  // the loop expects its message. The ASSERT there leaves only the lambda, not the test.
  const Case cases[] = {
      {"the profile cannot be read",
       [this] { fake_->Script(testpeers::fakeMemberDevicesPath, testpeers::Reply{.status = 502, .body = "down"}); },
       "Device/order records unavailable (network or sign-in), retry later."},
      {"nobody is signed in", [this] { ASSERT_FALSE(DeleteMemberSession(StateDir())); },
       "Sign in to view and redeem points."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ASSERT_TRUE(ClickIn(devices_, idDevRefresh));
    // The click only starts the load; Settle waits until it has ended and its result is shown.
    Settle();
    EXPECT_EQ(TextOf(devices_, idDevSummary), "");
    EXPECT_EQ(TextOf(devices_, idDevList), "");
    EXPECT_EQ(TextOf(devices_, idDevErr), c.error);
    // A failed load has to clear the shared busy flag too, or the Account window's buttons would
    // stay disabled.
    EXPECT_FALSE(Busy());
  }
  Screen(devices_, "devices-error");
  // app_.mu guards the fields that the load and the windows share, so the test takes it as well.
  std::lock_guard lock(app_.mu);
  EXPECT_EQ(app_.devErrMsg, "Sign in to view and redeem points.");
}

TEST_F(DevicesWindowTest, WhileTheListLoadsTheAccountButtonsAreDisabledAndRefreshIsIgnored) {
  SignedIn();
  // The hook below uses these by reference from the loading thread, so they must outlive the load.
  // The mutex guards both flags and the counter.
  std::mutex mu;
  std::condition_variable changed;
  bool entered = false, released = false;
  int calls = 0;
  accountCalls held = systemAccountCalls();
  held.fetchProfile = [&](std::string_view base, const MemberSession& session) {
    {
      // Waiting releases mu, which lets the test take it to see entered and set released. The
      // inner block ends before the real fetch, so that runs without the lock.
      std::unique_lock lock(mu);
      ++calls;
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    // Asks for the system calls afresh; going through held.fetchProfile would call this hook again
    // without end.
    return systemAccountCalls().fetchProfile(base, session);
  };
  scopedAccountCalls scoped(held);
  OpenAccount();
  // Clicks the button directly because OpenDevices returns only with the list loaded, and this
  // load cannot end before released is set.
  ASSERT_TRUE(ClickIn(account_, idAcctDevices));
  devices_ = app_.hwndDevices;
  {
    std::unique_lock lock(mu);
    // The predicate covers a hook that got here first: with entered already true the wait returns
    // at once.
    ASSERT_TRUE(changed.wait_for(lock, testsupport::kGuiStepLimit, [&] { return entered; }));
  }
  // Idle lets the GUI catch up with its messages; Settle would wait for the load being held.
  Idle();
  EXPECT_EQ(TextOf(devices_, idDevList), "Loading…");
  Screen(devices_, "devices-loading");
  for (int id : {idAcctRenew, idAcctClaim, idAcctPoints, idAcctReferral, idAcctDevices, idAcctSignOut}) {
    EXPECT_FALSE(Enabled(account_, id)) << id;
  }
  EXPECT_TRUE(Enabled(account_, idAcctClose));
  // Refresh stays clickable, and a click while the list loads starts nothing.
  ASSERT_TRUE(ClickIn(devices_, idDevRefresh));
  {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  }
  Settle();
  // One fetch covers everything since the hook was installed, so the click on Refresh was dropped,
  // not queued until the first load ended.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(TextOf(devices_, idDevSummary), "Devices: 1 / 5");
  EXPECT_TRUE(Enabled(account_, idAcctSignOut));
}

TEST_F(DevicesWindowTest, ARefreshOfTheDevicesWindowTouchesOnlyItsOwnControls) {
  SignedIn();
  OpenAccount();
  const std::string tierBefore = TextOf(account_, idAcctInfoTier);
  OpenDevices();
  {
    // The block drops the mutex before OnGui; if it were still held, the GUI thread would hang as
    // soon as it needed the lock.
    std::lock_guard lock(app_.mu);
    app_.devSummary = "summary";
    app_.devBody = "body";
    app_.devErrMsg = "error";
  }
  // Runs on the GUI thread, which owns the controls. The values were written to the state without
  // a load, so the texts can come only from this call.
  OnGui([this] { refreshDevDialog(app_); });
  EXPECT_EQ(TextOf(devices_, idDevSummary), "summary");
  EXPECT_EQ(TextOf(devices_, idDevList), "body");
  EXPECT_EQ(TextOf(devices_, idDevErr), "error");
  EXPECT_EQ(TextOf(account_, idAcctInfoTier), tierBefore);
  EXPECT_EQ(TextOf(account_, idAcctErr), "");
}

TEST_F(DevicesWindowTest, ClosingItGivesTheAccountWindowTheFocusAndKeepsItOpen) {
  SignedIn();
  OpenAccount();
  // The second round also shows that the window can be opened again after it was closed.
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Close");
    OpenDevices();
    if (closeBox) {
      // Posting returns before the message is handled, so Idle has to follow; ClickIn needs no
      // such wait.
      ASSERT_TRUE(desk::PostMessageW(devices_, platform::WM_CLOSE, 0, 0));
      Idle();
    } else {
      ASSERT_TRUE(ClickIn(devices_, idDevClose));
    }
    EXPECT_FALSE(Exists(devices_));
    // The stored handles are cleared with the window, so later code does not take a destroyed
    // window for an open one.
    EXPECT_EQ(app_.hwndDevices, nullptr);
    EXPECT_EQ(app_.hwndDevErr, nullptr);
    EXPECT_TRUE(Exists(account_));
    // The main window stays disabled because the Account window is still open over it.
    EXPECT_FALSE(MainEnabled());
  }
}

}  // namespace
}  // namespace tamrel::winclient
