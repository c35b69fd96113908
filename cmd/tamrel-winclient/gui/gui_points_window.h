// The Points window "TamrelWinclientPoints": the member's balance with the
// latest points activity, up to six points-mall items with a Redeem button
// each, the outcome of the last redemption and the look-up of a redemption
// by its reference. Its network work runs one task at a time and reaches
// the window through wmAppPoints; the window operations run on the GUI
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/account/points.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"
#include "platform/windef.h"

namespace tamrel::winclient {

struct guiApp;

inline constexpr const char* pointsWindowClass = "TamrelWinclientPoints";

inline constexpr int idPtsBalance = 501;
inline constexpr int idPtsFlowTitle = 502;
inline constexpr int idPtsFlow = 503;
inline constexpr int idPtsSkusTitle = 504;
inline constexpr int idPtsSku0 = 505;
inline constexpr int idPtsSkuBtn0 = 511;
inline constexpr int idPtsResult = 517;
inline constexpr int idPtsQueryTitle = 518;
inline constexpr int idPtsQueryEdit = 519;
inline constexpr int idPtsQueryBtn = 520;
inline constexpr int idPtsQueryStatus = 521;
inline constexpr int idPtsRefresh = 522;
inline constexpr int idPtsRetry = 523;
inline constexpr int idPtsClose = 524;
inline constexpr int idPtsErr = 525;

inline constexpr std::size_t pointsSkuRows = 6;
inline constexpr int pointsFlowShow = 10;

// The window's width at 96 DPI; its client area reaches below the lowest
// control by the side margin.
inline constexpr int pointsWindowW = 420;
inline constexpr int pointsClientH = 696;

// What the Points window shows, kept for as long as the GUI runs; guiApp's
// pts, read and written under mu only.
struct pointsDialogState {
  pointsView view;
  bool loaded = false;  // a load has finished since start
  bool busy = false;    // a load, redemption or look-up runs
  std::string busySku;  // the item being redeemed
  std::optional<pointsRedeemResult> result;
  std::string resultRef;
  std::string queryStatus;
  std::string errMsg;  // in the display language
  std::vector<pointsSku> skus;
};

// The session-file and control-plane calls of the window's tasks; a test
// swaps them for a scope with scopedPointsCalls.
struct pointsCalls {
  memberSessionLoader loadSession;
  std::function<pointsStatusFetch(std::string_view, const std::optional<MemberSession>&)> fetchStatus;
  std::function<pointsSkusFetch(std::string_view, const std::optional<MemberSession>&)> fetchSkus;
  std::function<pointsRedeemFetch(std::string_view, const std::optional<MemberSession>&, std::string_view skuRef,
                                  std::int64_t quantity, std::string_view idempotencyKey)>
      redeem;
  std::function<pointsRedemptionFetch(std::string_view, const std::optional<MemberSession>&,
                                      std::string_view redemptionRef)>
      fetchRedemption;
};
// The points clients of the account room.
pointsCalls systemPointsCalls();

// Replaces the calls that the tasks started during its life make.
using scopedPointsCalls = scopedDialogCalls<pointsCalls, systemPointsCalls>;

// Opens the window owned by the main window, disabling it and the Account
// window, and starts a load; an open window only gets the focus.
void openPoints(guiApp& app);
// Destroys the window and gives the input back to the Account window when
// it is open, else to the main window. A running task still stores its
// results.
void closePoints(guiApp& app);

// Brings the window's controls up to pts; nothing while it is closed.
void refreshPointsDialog(guiApp& app);

void onPointsCommand(guiApp& app, platform::WPARAM command);

// Each is ignored while a task of the window runs: one at a time.
void refreshPointsAsync(guiApp& app);
// Redeems the row's item when it is listed and available.
void pointsRedeemAt(guiApp& app, std::size_t row);
// Looks up the redemption whose reference the edit box holds.
void pointsQuery(guiApp& app);

platform::LRESULT pointsWndProc(platform::HWND window, platform::UINT message, platform::WPARAM first,
                                platform::LPARAM second);

}  // namespace tamrel::winclient
