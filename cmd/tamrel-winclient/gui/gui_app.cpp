#include "cmd/tamrel-winclient/gui/gui_app.h"

#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/gui/gui_main_window.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

std::atomic<guiApp*> globalApp{nullptr};

platform::HWND guiApp::control(platform::HWND owner, int id) const {
  auto found = ctrls.find({owner, id});
  return found == ctrls.end() ? nullptr : found->second;
}

void guiApp::persistSettings() {
  auto path = settingsPath();
  if (!path) {
    logf("tamrel/winclient: 设置文件路径解析失败: {}", path.error().Message());
    return;
  }
  if (base::Error err = saveSettingsFile(*path, settings)) {
    logf("tamrel/winclient: 设置落盘失败: {}", err.Message());
  }
}

void guiApp::cycleTheme() {
  settings.Theme = std::string(nextThemeID(settings.Theme));
  rethemeBrushes(*this);
  persistSettings();
  win::InvalidateRect(hwnd, nullptr, platform::TRUE);
}

void guiApp::toggleLanguage() {
  SetLanguageFromFlag(langIsTraditionalChinese() ? langEnglish : langTraditionalChinese);
  settings.Lang = std::string(lang());
  persistSettings();
  setText(hwnd, mainWindowTitle());
  win::InvalidateRect(hwnd, nullptr, platform::TRUE);
}

void rethemeBrushes(guiApp& app) {
  for (platform::HBRUSH brush : {app.brushBg, app.brushSurface}) {
    if (brush != nullptr) deleteObject(brush);
  }
  const guiTheme& theme = themeFor(app.settings.Theme);
  app.brushBg = win::CreateSolidBrush(theme.BgCanvas);
  app.brushSurface = win::CreateSolidBrush(theme.BgSurface);
}

void releaseGDI(guiApp& app) {
  auto release = [](auto& handle) {
    if (handle != nullptr) deleteObject(handle);
    handle = nullptr;
  };
  release(app.fontStatus);
  release(app.fontBody);
  release(app.fontSmall);
  release(app.fontPill);
  release(app.fontButton);
  release(app.brushBg);
  release(app.brushSurface);
}

}  // namespace tamrel::winclient
