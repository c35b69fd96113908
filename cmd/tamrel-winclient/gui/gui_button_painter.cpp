#include "cmd/tamrel-winclient/gui/gui_button_painter.h"

#include <string_view>

#include "cmd/tamrel-winclient/account/crash_preference.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

constexpr int labelInset = 6;  // pixels, not scaled
constexpr UINT labelFormat =
    platform::DT_CENTER | platform::DT_VCENTER | platform::DT_SINGLELINE | platform::DT_END_ELLIPSIS;
constexpr double pressedPlainBlend = 0.08;

bool inAccentGroup(int id) {
  return id == 106 || id == 208 || id == 409 || id == 411 || (id >= 511 && id <= 516) || id == 608;
}

// Buttons whose label is the text their window's refresh sets on them.
bool labelIsWindowText(int id) { return (id >= 511 && id <= 516) || id == 608; }

constexpr int crashReportingButton = 216;

}  // namespace

buttonColours buttonColoursFor(const guiTheme& theme, int id, UINT itemState) {
  const bool pressed = (itemState & platform::ODS_SELECTED) != 0;
  buttonColours colours;
  if (id == idBtnConnect || inAccentGroup(id)) {
    colours = {pressed ? theme.AccentHover : theme.Accent, theme.Accent, theme.OnAccent,
               id == idBtnConnect ? theme.RadiusLg : theme.RadiusMd};
  } else {
    colours = {pressed ? blendColor(theme.BgSurface, theme.InkPrimary, pressedPlainBlend) : theme.BgSurface,
               theme.Hairline, theme.InkSecondary, theme.RadiusMd};
  }
  if ((itemState & platform::ODS_DISABLED) != 0) {
    colours.fill = theme.Hairline;
    colours.text = theme.InkTertiary;
  }
  return colours;
}

std::string buttonLabel(int id, const buttonLabelState& state) {
  if (labelIsWindowText(id)) return state.windowText;
  switch (id) {
    case idBtnTheme:
      return displayText(state.themeNameEn, state.themeNameZh);
    case idBtnLang:
      return "EN ⇄ 繁體";
    case idBtnSettings:
      return displayText("Settings", "環境設置");
    case idBtnConnect:
      return state.phase == guiPhaseConnected ? displayText("Disconnect", "斷開") : displayText("Connect", "連線");
    case idBtnAccount:
      return state.pillLabel;
    case idBtnUpdate:
      return state.updateBusy ? displayText("Updating…", "更新中…")
                              : displayText("Update ", "更新 ") + state.latestVersion;
    case idBtnUpdateLater:
      return displayText("Later", "稍後");
    case 208:
      return displayText("Save", "儲存");
    case 209:
      return displayText("Cancel", "取消");
    case 212:
      return displayText("Delete Account", "刪除帳號");
    case 213:
      return displayText("Privacy", "隱私政策");
    case 214:
      return displayText("Terms", "服務條款");
    case 215:
      return displayText("Refund", "退款政策");
    case crashReportingButton:
      return state.crashReporting ? displayText("Crash reporting: On", "崩潰報告：開")
                                  : displayText("Crash reporting: Off", "崩潰報告：關");
    case 409:
      return displayText("Sign in", "登入");
    case 410:
      return displayText("Create account", "建立帳戶");
    case 411:
      return displayText("Sign out", "登出");
    case 412:
    case 505:
    case 524:
    case 613:
      return displayText("Close", "關閉");
    case 413:
      return displayText("Points", "積分兌換");
    case 414:
      return displayText("Referral", "推薦");
    case 419:
      return displayText("Renew", "續費");
    case 420:
      return state.claimState == claimClaimed ? displayText("Claimed today", "今日已領取")
                                              : displayText("Claim free quota", "領取免費額度");
    case 421:
      return displayText("Devices", "設備管理");
    case 504:
    case 522:
    case 615:
      return displayText("Refresh", "重新整理");
    case 520:
      return displayText("Check status", "查單");
    case 523:
    case 616:
      return displayText("Retry", "重試");
    case 605:
      return displayText("Copy link", "複製連結");
    case 606:
      return displayText("Open QR code", "開啟 QR 碼");
    case 607:
      return displayText("Copy QR link", "複製 QR 連結");
    default:
      return {};
  }
}

void drawButton(guiApp& app, const platform::DRAWITEMSTRUCT& item) {
  const int id = static_cast<int>(item.CtlID);
  const guiTheme& theme = themeFor(app.settings.Theme);
  buttonLabelState state;
  state.themeNameEn = theme.NameEn;
  state.themeNameZh = theme.NameZh;
  {
    std::lock_guard lock(app.mu);
    state.phase = app.fsm.phase;
    state.pillLabel = app.acct.pillLabel();
    state.latestVersion = app.offer.LatestVersion;
    state.updateBusy = app.updateBusy;
    state.claimState = app.acct.ClaimState;
  }
  if (id == crashReportingButton) state.crashReporting = crashReportingEnabled(winStateDir());
  if (labelIsWindowText(id)) state.windowText = getText(item.hwndItem);

  const buttonColours colours = buttonColoursFor(theme, id, item.itemState);
  HDC dc = item.hDC;
  platform::HPEN pen = win::CreatePen(platform::PS_SOLID, 1, colours.border);
  platform::HBRUSH brush = win::CreateSolidBrush(colours.fill);
  platform::HGDIOBJ previousPen = win::SelectObject(dc, pen);
  platform::HGDIOBJ previousBrush = win::SelectObject(dc, brush);
  const RECT& r = item.rcItem;
  win::RoundRect(dc, r.left, r.top, r.right, r.bottom, colours.corner, colours.corner);
  win::SelectObject(dc, previousPen);
  win::SelectObject(dc, previousBrush);
  deleteObject(pen);
  deleteObject(brush);

  platform::HGDIOBJ previousFont = win::SelectObject(dc, id == idBtnConnect ? app.fontButton : app.fontPill);
  win::SetBkMode(dc, platform::TRANSPARENT);
  win::SetTextColor(dc, colours.text);
  RECT labelRect{r.left + labelInset, r.top, r.right - labelInset, r.bottom};
  drawTextFmt(dc, buttonLabel(id, state), labelRect, labelFormat);
  win::SelectObject(dc, previousFont);
}

}  // namespace tamrel::winclient
