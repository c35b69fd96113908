#include "cmd/tamrel-winclient/gui/gui_points_window.h"

#include <mutex>
#include <utility>

#include "cmd/tamrel-winclient/account/points_text.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/numbers.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_app_messages.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_controls.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"
#include "cmd/tamrel-winclient/gui/gui_texts.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

std::string userTextShown(const userTexts& texts) { return displayText(texts.En, texts.Zh); }

std::string loadingText() { return displayText("Loading…", "載入中…"); }
std::string redeemLabel() { return displayText("Redeem", "兌換"); }

constexpr int skuRowTop = 274;
constexpr int skuRowPitch = 40;

dialogControlPlace skuLabelPlace(std::size_t row) {
  return {idPtsSku0 + static_cast<int>(row), 24, skuRowTop + skuRowPitch * static_cast<int>(row), 248, 32};
}
dialogControlPlace skuButtonPlace(std::size_t row) {
  return {idPtsSkuBtn0 + static_cast<int>(row), 284, skuRowTop + skuRowPitch * static_cast<int>(row), 112, 32};
}

void createStatic(guiApp& app, HWND window, const dialogControlPlace& place, std::string_view label) {
  addDialogControl(app, window, "STATIC", label, dialogStaticStyle, place, app.fontSmall, "積分标签");
}

void createButton(guiApp& app, HWND window, const dialogControlPlace& place, std::string_view label = {}) {
  addDialogControl(app, window, "BUTTON", label, dialogButtonStyle, place, nullptr, "積分按钮");
}

void createControls(guiApp& app, HWND window) {
  createStatic(app, window, {idPtsBalance, 24, 14, 372, 22}, displayText("Balance: —", "積分餘額：—"));
  createStatic(app, window, {idPtsFlowTitle, 24, 42, 372, 20}, displayText("Recent points activity", "最近積分流水"));
  createStatic(app, window, {idPtsFlow, 24, 64, 372, 180}, "");
  createStatic(app, window, {idPtsSkusTitle, 24, 250, 372, 20}, displayText("Redeem with points", "積分兌換項目"));
  for (std::size_t row = 0; row < pointsSkuRows; ++row) {
    createStatic(app, window, skuLabelPlace(row), "");
    createButton(app, window, skuButtonPlace(row), redeemLabel());
  }
  createStatic(app, window, {idPtsResult, 24, 518, 372, 22}, "");
  createStatic(app, window, {idPtsQueryTitle, 24, 546, 372, 20}, displayText("Check a redemption", "兌換查單"));
  addDialogControl(app, window, "EDIT", "", dialogEditStyle, {idPtsQueryEdit, 24, 568, 220, 28}, app.fontSmall,
                   "積分输入框");
  createButton(app, window, {idPtsQueryBtn, 252, 568, 144, 28});
  createStatic(app, window, {idPtsQueryStatus, 24, 600, 372, 20}, "");
  addDialogErrorLine(app, window, {idPtsErr, 24, 618, 372, 20}, app.hwndPtsErr);
  createButton(app, window, {idPtsRefresh, 24, 640, 112, 32});
  createButton(app, window, {idPtsRetry, 144, 640, 112, 32});
  createButton(app, window, {idPtsClose, 284, 640, 112, 32});
}

std::string balanceLine(const pointsDialogState& pts) {
  if (!pts.loaded || pts.view.State == pointsViewLoading) return loadingText();
  if (pts.view.State == pointsViewNeedSignIn) {
    return displayText("Sign in to view and redeem points.", "登入後查看並兌換積分。");
  }
  if (!pts.view.Status.Balance) return displayText("Balance: —", "積分餘額：—");
  return displayText("Balance: ", "積分餘額：") + itoa64(*pts.view.Status.Balance);
}

std::string ledgerText(const pointsDialogState& pts) {
  if (!pts.loaded || (pts.view.State != pointsViewEmpty && pts.view.State != pointsViewLoaded)) return {};
  const std::vector<std::string> lines = pointsFlowLines(pts.view.Status.Ledger, pointsFlowShow);
  if (lines.empty()) return displayText("No points activity yet.", "尚無積分流水。");
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += "\r\n";
    joined += line;
  }
  return joined;
}

void refreshSkuRow(const guiApp& app, HWND window, const pointsDialogState& pts, std::size_t row) {
  const int labelID = idPtsSku0 + static_cast<int>(row);
  const int buttonID = idPtsSkuBtn0 + static_cast<int>(row);
  if (pts.view.State != pointsViewLoaded || pts.skus.size() <= row) {
    setControlText(app, window, labelID, "");
    showControl(app, window, labelID, false);
    showControl(app, window, buttonID, false);
    return;
  }
  const pointsSku& sku = pts.skus[row];
  std::string line = pointsSkuRowText(sku.Title, sku.PointsPrice, sku.Duration);
  if (sku.SoldOut()) line += displayText(" (sold out)", "（售罄）");
  setControlText(app, window, labelID, line);
  const bool redeeming = pts.busy && pts.busySku == sku.SKURef;
  setControlText(app, window, buttonID, redeeming ? displayText("Redeeming…", "兌換中…") : redeemLabel());
  enableControl(app, window, buttonID, !pts.busy && !sku.SoldOut());
  showControl(app, window, labelID, true);
  showControl(app, window, buttonID, true);
}

std::string resultLine(const pointsDialogState& pts) {
  if (!pts.result) return {};
  std::string line =
      displayText("Redemption result", "兌換結果") + ": " + userTextShown(pointsRedeemResultText(*pts.result));
  if (!pts.resultRef.empty()) line += "  " + displayText("Ref: ", "單號：") + pts.resultRef;
  return line;
}

pointsCalls callsInUse() { return scopedPointsCalls::inUse(); }

void clearBusy(guiApp& app) {
  app.pts.busy = false;
  app.pts.busySku.clear();
}

void loadPoints(guiApp& app, const pointsCalls& calls, const std::string& apiBase) {
  pointsStatusData status;
  std::vector<pointsSku> skus;
  base::Error failure;
  auto session = loadSavedSession(calls.loadSession, apiBase);
  if (!session) {
    failure = failInternal(session.error().Message()).AsError();
  } else if (*session) {
    pointsStatusFetch fetched = calls.fetchStatus(apiBase, *session);
    status = std::move(fetched.Status);
    failure = std::move(fetched.Err);
    if (!failure) {
      pointsSkusFetch items = calls.fetchSkus(apiBase, *session);
      skus = std::move(items.SKUs);
      failure = std::move(items.Err);
    }
  } else {
    status.AuthRequired = true;
  }
  pointsView view = buildPointsView(status, skus, failure);
  {
    std::lock_guard lock(app.mu);
    app.pts.view = std::move(view);
    app.pts.skus = std::move(skus);
    app.pts.loaded = true;
    app.pts.busy = false;
    if (failure && !isAccountFailure(failure)) app.pts.errMsg = failureMessage(failure);
  }
  postToMainWindow(app, wmAppPoints);
}

void startLoad(guiApp& app, const pointsCalls& calls);

void redeemPoints(guiApp& app, const pointsCalls& calls, const std::string& apiBase, const std::string& skuRef) {
  pointsRedeemFetch fetched =
      calls.redeem(apiBase, savedSessionOrNone(calls.loadSession, apiBase), skuRef, 1, newRedeemIdempotencyKey());
  bool confirmed = false;
  {
    std::lock_guard lock(app.mu);
    clearBusy(app);
    if (fetched.Err) {
      app.pts.errMsg = failureMessage(fetched.Err);
    } else {
      confirmed = fetched.Result.Outcome == pointsRedeemConfirmed;
      app.pts.resultRef = fetched.Result.RedemptionRef;
      app.pts.errMsg = confirmed ? std::string() : userTextShown(pointsRedeemResultText(fetched.Result));
      app.pts.result = std::move(fetched.Result);
    }
  }
  postToMainWindow(app, wmAppPoints);
  // A confirmed redemption changed the balance, the activity and the stock.
  if (confirmed) startLoad(app, calls);
}

void queryRedemption(guiApp& app, const pointsCalls& calls, const std::string& apiBase,
                     const std::string& reference) {
  pointsRedemptionFetch fetched =
      calls.fetchRedemption(apiBase, savedSessionOrNone(calls.loadSession, apiBase), reference);
  {
    std::lock_guard lock(app.mu);
    app.pts.busy = false;
    if (fetched.Err) {
      app.pts.errMsg = failureMessage(fetched.Err);
      app.pts.queryStatus.clear();
    } else {
      app.pts.queryStatus = pointsStatusRow(userTextShown(pointsRedemptionStateText(fetched.Redemption)),
                                            fetched.Redemption.PointsCharged);
    }
  }
  postToMainWindow(app, wmAppPoints);
}

void startLoad(guiApp& app, const pointsCalls& calls) {
  std::string apiBase;
  {
    std::lock_guard lock(app.mu);
    if (app.pts.busy) return;
    app.pts.busy = true;
    app.pts.view = pointsView{};
    app.pts.errMsg.clear();
    apiBase = app.cfg.APIBase;
  }
  startDialogTask(
      app, wmAppPoints, [&app, calls, apiBase] { loadPoints(app, calls, apiBase); }, clearBusy);
}

}  // namespace

pointsCalls systemPointsCalls() {
  return {.loadSession = loadMemberSessionForAPI,
          .fetchStatus = fetchPointsStatus,
          .fetchSkus = fetchPointsSkus,
          .redeem = redeemPointsSku,
          .fetchRedemption = fetchPointsRedemption};
}

void openPoints(guiApp& app) {
  RECT frame{0, 0, scaled(pointsWindowW), scaled(pointsClientH)};
  win::AdjustWindowRect(&frame, dialogWindowStyle, platform::FALSE);
  const memberDialogShape shape{.className = pointsWindowClass,
                                .title = displayText("Points", "積分兌換"),
                                .width = scaled(pointsWindowW),
                                .height = frame.bottom - frame.top,
                                .createControls = createControls};
  if (!openMemberDialog(app, app.hwndPts, app.hwndPtsErr, shape)) return;
  refreshPointsDialog(app);
  refreshPointsAsync(app);
}

void closePoints(guiApp& app) {
  destroyDialogWindow(app, app.hwndPts, app.hwndPtsErr);
  returnInputAfterDialog(app);
}

void refreshPointsDialog(guiApp& app) {
  const HWND window = app.hwndPts;
  if (window == nullptr) return;
  pointsDialogState pts;
  {
    std::lock_guard lock(app.mu);
    pts = app.pts;
  }
  setControlText(app, window, idPtsBalance, balanceLine(pts));
  setControlText(app, window, idPtsFlow, ledgerText(pts));
  for (std::size_t row = 0; row < pointsSkuRows; ++row) refreshSkuRow(app, window, pts, row);
  setControlText(app, window, idPtsResult, resultLine(pts));
  setControlText(app, window, idPtsQueryStatus, pts.queryStatus);
  setControlText(app, window, idPtsErr, pts.errMsg);
  for (int id : {idPtsRefresh, idPtsRetry, idPtsQueryBtn}) enableControl(app, window, id, !pts.busy);
  showControl(app, window, idPtsRetry, unavailableRetryVisible(pts.loaded, pts.view.State));
}

void onPointsCommand(guiApp& app, platform::WPARAM command) {
  const int id = platform::LOWORD(command);
  if (id >= idPtsSkuBtn0 && id < idPtsSkuBtn0 + static_cast<int>(pointsSkuRows)) {
    pointsRedeemAt(app, static_cast<std::size_t>(id - idPtsSkuBtn0));
    return;
  }
  switch (id) {
    case idPtsQueryBtn:
      pointsQuery(app);
      break;
    case idPtsRefresh:
    case idPtsRetry:
      refreshPointsAsync(app);
      break;
    case idPtsClose:
      closePoints(app);
      break;
    default:
      break;
  }
}

void refreshPointsAsync(guiApp& app) { startLoad(app, callsInUse()); }

void pointsRedeemAt(guiApp& app, std::size_t row) {
  std::string apiBase;
  std::string skuRef;
  {
    std::lock_guard lock(app.mu);
    if (app.pts.busy || row >= app.pts.skus.size() || app.pts.skus[row].SoldOut()) return;
    app.pts.busy = true;
    app.pts.busySku = app.pts.skus[row].SKURef;
    app.pts.result.reset();
    app.pts.resultRef.clear();
    app.pts.errMsg.clear();
    apiBase = app.cfg.APIBase;
    skuRef = app.pts.busySku;
  }
  refreshPointsDialog(app);
  startDialogTask(
      app, wmAppPoints,
      [&app, calls = callsInUse(), apiBase, skuRef] { redeemPoints(app, calls, apiBase, skuRef); }, clearBusy);
}

void pointsQuery(guiApp& app) {
  const HWND edit = app.control(app.hwndPts, idPtsQueryEdit);
  const std::string reference = edit != nullptr ? getText(edit) : std::string();
  std::string apiBase;
  {
    std::lock_guard lock(app.mu);
    if (app.pts.busy) return;
    app.pts.busy = true;
    app.pts.queryStatus = loadingText();
    app.pts.errMsg.clear();
    apiBase = app.cfg.APIBase;
  }
  refreshPointsDialog(app);
  startDialogTask(
      app, wmAppPoints,
      [&app, calls = callsInUse(), apiBase, reference] { queryRedemption(app, calls, apiBase, reference); },
      [](guiApp& failed) {
        failed.pts.busy = false;
        failed.pts.queryStatus.clear();
      });
}

platform::LRESULT pointsWndProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  guiApp* app = globalApp.load();
  if (app == nullptr) return win::DefWindowProcW(window, message, first, second);
  if (auto handled = dialogCommonMessage(*app, window, message, first, second, app->hwndPtsErr)) return *handled;
  switch (message) {
    case platform::WM_CLOSE:
      closePoints(*app);
      return 0;
    case platform::WM_COMMAND:
      onPointsCommand(*app, first);
      return 0;
    default:
      return win::DefWindowProcW(window, message, first, second);
  }
}

}  // namespace tamrel::winclient
