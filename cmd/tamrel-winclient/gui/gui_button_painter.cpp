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

std::string pair(std::string_view english, std::string_view chinese) {
  return std::string(inDisplayLanguage(english, chinese));
}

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
      return langIsTraditionalChinese() ? state.themeNameZh : state.themeNameEn;
    case idBtnLang:
      return "EN ⇄ 繁體";
    case idBtnSettings:
      return pair("Settings", "環境設置");
    case idBtnConnect:
      return state.phase == guiPhaseConnected ? pair("Disconnect", "斷開") : pair("Connect", "連線");
    case idBtnAccount:
      return state.pillLabel;
    case idBtnUpdate:
      return state.updateBusy ? pair("Updating…", "更新中…") : pair("Update ", "更新 ") + state.latestVersion;
    case idBtnUpdateLater:
      return pair("Later", "稍後");
    case 208:
      return pair("Save", "儲存");
    case 209:
      return pair("Cancel", "取消");
    case 212:
      return pair("Delete Account", "刪除帳號");
    case 213:
      return pair("Privacy", "隱私政策");
    case 214:
      return pair("Terms", "服務條款");
    case 215:
      return pair("Refund", "退款政策");
    case crashReportingButton:
      return state.crashReporting ? pair("Crash reporting: On", "崩潰報告：開")
                                  : pair("Crash reporting: Off", "崩潰報告：關");
    case 409:
      return pair("Sign in", "登入");
    case 410:
      return pair("Create account", "建立帳戶");
    case 411:
      return pair("Sign out", "登出");
    case 412:
    case 505:
    case 524:
    case 613:
      return pair("Close", "關閉");
    case 413:
      return pair("Points", "積分兌換");
    case 414:
      return pair("Referral", "推薦");
    case 419:
      return pair("Renew", "續費");
    case 420:
      return state.claimState == claimClaimed ? pair("Claimed today", "今日已領取")
                                              : pair("Claim free quota", "領取免費額度");
    case 421:
      return pair("Devices", "設備管理");
    case 504:
    case 522:
    case 615:
      return pair("Refresh", "重新整理");
    case 520:
      return pair("Check status", "查單");
    case 523:
    case 616:
      return pair("Retry", "重試");
    case 605:
      return pair("Copy link", "複製連結");
    case 606:
      return pair("Open QR code", "開啟 QR 碼");
    case 607:
      return pair("Copy QR link", "複製 QR 連結");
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
