#include "cmd/tamrel-winclient/gui/gui_dialog_controls.h"

#include <cstdint>
#include <utility>

#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/gui/gui_button_painter.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

base::Result<platform::HWND> createDialogControl(guiApp& app, platform::HWND window, const char* className,
                                                 std::string_view text, platform::DWORD style,
                                                 const dialogControlPlace& place, platform::HFONT font) {
  auto control = createWindow(0, className, text, style, scaled(place.x), scaled(place.y), scaled(place.width),
                              scaled(place.height), window, place.id);
  if (!control) return control;
  app.ctrls[{window, place.id}] = *control;
  if (font != nullptr) {
    win::SendMessageW(*control, platform::WM_SETFONT, reinterpret_cast<platform::WPARAM>(font), platform::TRUE);
  }
  return control;
}

void addDialogControl(guiApp& app, platform::HWND window, const char* className, std::string_view text,
                      platform::DWORD style, const dialogControlPlace& place, platform::HFONT font,
                      std::string_view what) {
  auto made = createDialogControl(app, window, className, text, style, place, font);
  if (!made) logf("tamrel/winclient: {} {} 失败: {}", what, place.id, made.error().Message());
}

void addDialogErrorLine(guiApp& app, platform::HWND window, const dialogControlPlace& place, platform::HWND& line) {
  if (auto made = createDialogControl(app, window, "STATIC", "", dialogStaticStyle, place, app.fontSmall)) {
    line = *made;
  }
}

base::Result<platform::HWND> createDialogWindow(const char* className, std::string_view title, int width, int height,
                                                platform::HWND owner) {
  auto window =
      createWindow(platform::WS_EX_DLGMODALFRAME, className, title, dialogWindowStyle, 0, 0, width, height, owner, 0);
  if (window) centerOnScreen(*window, width, height);
  return window;
}

bool openMemberDialog(guiApp& app, platform::HWND& window, platform::HWND& errorLine, const memberDialogShape& shape) {
  if (window != nullptr) {
    win::SetFocus(window);
    return false;
  }
  auto made = createDialogWindow(shape.className, shape.title, shape.width, shape.height, app.hwnd);
  if (!made) {
    messageBox(app.hwnd, shape.title, "CreateWindow failed: " + made.error().Message());
    return false;
  }
  window = *made;
  errorLine = nullptr;
  if (app.hwnd != nullptr) win::EnableWindow(app.hwnd, platform::FALSE);
  if (app.hwndAcct != nullptr) win::EnableWindow(app.hwndAcct, platform::FALSE);
  shape.createControls(app, window);
  win::ShowWindow(window, platform::SW_SHOW);
  win::UpdateWindow(window);
  return true;
}

void destroyDialogWindow(guiApp& app, platform::HWND& window, platform::HWND& errorLine) {
  if (window == nullptr) return;
  const platform::HWND closing = std::exchange(window, nullptr);
  errorLine = nullptr;
  win::DestroyWindow(closing);
  std::erase_if(app.ctrls, [closing](const auto& entry) { return entry.first.first == closing; });
}

void setControlText(const guiApp& app, platform::HWND window, int id, std::string_view text) {
  platform::HWND control = app.control(window, id);
  if (control == nullptr || getText(control) == text) return;
  setText(control, text);
  win::InvalidateRect(control, nullptr, platform::TRUE);
}

void enableControl(const guiApp& app, platform::HWND window, int id, bool enabled) {
  if (platform::HWND control = app.control(window, id)) {
    win::EnableWindow(control, enabled ? platform::TRUE : platform::FALSE);
  }
}

void showControl(const guiApp& app, platform::HWND window, int id, bool shown) {
  if (platform::HWND control = app.control(window, id)) {
    win::ShowWindow(control, shown ? platform::SW_SHOW : platform::SW_HIDE);
  }
}

void eraseDialogBackground(const guiApp& app, platform::HWND window, platform::HDC dc) {
  platform::RECT client{};
  win::GetClientRect(window, &client);
  fillRectSolid(dc, client, themeFor(app.settings.Theme).BgCanvas);
}

platform::LRESULT dialogStaticColours(const guiApp& app, platform::HDC dc, bool errorLine) {
  const guiTheme& theme = themeFor(app.settings.Theme);
  win::SetBkMode(dc, platform::TRANSPARENT);
  win::SetTextColor(dc, errorLine ? theme.Danger : theme.InkSecondary);
  return reinterpret_cast<platform::LRESULT>(app.brushBg);
}

platform::LRESULT dialogEditColours(const guiApp& app, platform::HDC dc) {
  const guiTheme& theme = themeFor(app.settings.Theme);
  win::SetBkColor(dc, theme.BgSurface);
  win::SetTextColor(dc, theme.InkPrimary);
  return reinterpret_cast<platform::LRESULT>(app.brushSurface);
}

std::optional<platform::LRESULT> dialogCommonMessage(guiApp& app, platform::HWND window, platform::UINT message,
                                                     platform::WPARAM first, platform::LPARAM second,
                                                     platform::HWND errorLine) {
  const auto dc = reinterpret_cast<platform::HDC>(first);
  switch (message) {
    case platform::WM_ERASEBKGND:
      eraseDialogBackground(app, window, dc);
      return platform::TRUE;
    case platform::WM_DRAWITEM:
      drawButton(app, *reinterpret_cast<const platform::DRAWITEMSTRUCT*>(second));
      return platform::TRUE;
    case platform::WM_CTLCOLOREDIT:
      return dialogEditColours(app, dc);
    case platform::WM_CTLCOLORSTATIC: {
      const auto control = reinterpret_cast<platform::HWND>(second);
      return dialogStaticColours(app, dc, errorLine != nullptr && control == errorLine);
    }
    default:
      return std::nullopt;
  }
}

void returnInputAfterDialog(const guiApp& app) {
  const platform::HWND next = app.hwndAcct != nullptr ? app.hwndAcct : app.hwnd;
  if (next == nullptr) return;
  win::EnableWindow(next, platform::TRUE);
  win::SetFocus(next);
}

}  // namespace tamrel::winclient
