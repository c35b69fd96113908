#include "cmd/tamrel-winclient/gui/gui_paint.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/scrub.h"
#include "cmd/tamrel-winclient/gui/gui_format.h"
#include "cmd/tamrel-winclient/gui/gui_layout.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/gui/gui_tree.h"
#include "cmd/tamrel-winclient/gui/gui_win32.h"
#include "cmd/tamrel-winclient/gui/gui_win32_helpers.h"

namespace tamrel::winclient {

namespace {

using platform::HDC;
using platform::RECT;

constexpr int tintBands = 16;
constexpr int tintBandHeight = 15;  // pixels, not scaled
constexpr double tintStrongest = 0.06;

constexpr UINT addressFormat = platform::DT_LEFT | platform::DT_SINGLELINE | platform::DT_END_ELLIPSIS;
constexpr UINT statusFormat = platform::DT_CENTER | platform::DT_VCENTER | platform::DT_SINGLELINE;
constexpr UINT failureFormat = platform::DT_CENTER | platform::DT_WORDBREAK;
constexpr UINT centredLineFormat = platform::DT_CENTER | platform::DT_SINGLELINE;
constexpr UINT summaryFormat = platform::DT_CENTER | platform::DT_SINGLELINE | platform::DT_END_ELLIPSIS;

// What background tasks write, copied under mu once per paint.
struct paintSnapshot {
  guiFSM fsm;
  sessionInfo info;
  accountView acct;
  bool offerAvailable = false;
};

paintSnapshot takeSnapshot(guiApp& app) {
  std::lock_guard lock(app.mu);
  return {app.fsm, app.info, app.acct, app.offer.Available};
}

std::string_view statusWord(guiPhase phase) {
  switch (phase) {
    case guiPhaseConnecting:
      return inDisplayLanguage("Connecting", "連線中");
    case guiPhaseConnected:
      return inDisplayLanguage("Connected", "已連線");
    case guiPhaseFailed:
      return inDisplayLanguage("Failed", "失敗");
    default:
      return inDisplayLanguage("Ready", "就緒");
  }
}

platform::COLORREF treeColour(const guiTheme& theme, guiPhase phase) {
  switch (phase) {
    case guiPhaseConnecting:
      return theme.Warning;
    case guiPhaseConnected:
      return theme.Accent;
    default:
      return theme.InkTertiary;
  }
}

void drawLine(HDC dc, platform::HFONT font, platform::COLORREF colour, std::string_view text, RECT rect,
              UINT format) {
  win::SelectObject(dc, font);
  win::SetTextColor(dc, colour);
  drawTextFmt(dc, text, rect, format);
}

void drawTopTint(HDC dc, const guiTheme& theme, int width) {
  for (int band = 0; band < tintBands; ++band) {
    const double alpha = (1 - band * 0.0625) * tintStrongest;
    const RECT rect{0, band * tintBandHeight, width, band * tintBandHeight + tintBandHeight};
    fillRectSolid(dc, rect, blendColor(theme.BgCanvas, theme.Accent, alpha));
  }
}

void drawAddressLine(HDC dc, const guiApp& app, const guiTheme& theme, int width) {
  if (app.cfg.Server.empty()) {
    drawLine(dc, app.fontBody, theme.InkTertiary, inDisplayLanguage("No node configured", "未配置節點"),
             addressBarRect(width), addressFormat);
  } else {
    drawLine(dc, app.fontBody, theme.InkSecondary, scrubVisible(app.cfg.Server), addressBarRect(width),
             addressFormat);
  }
}

void drawSessionLines(HDC dc, const guiApp& app, const guiTheme& theme, const sessionInfo& info, int width) {
  drawLine(dc, app.fontSmall, theme.InkTertiary, sessionRowText(info.SessionID, info.Transport),
           {0, scaled(448), width, scaled(468)}, centredLineFormat);
  const std::string download = displayText("↓ Download", "↓ 下載") + "  " + formatBytesGiB(info.BytesIn);
  drawLine(dc, app.fontBody, theme.InkPrimary, download, {0, scaled(476), width, scaled(502)}, centredLineFormat);
  const std::string upload = displayText("↑ Upload", "↑ 上傳") + "  " + formatBytesGiB(info.BytesOut);
  drawLine(dc, app.fontBody, theme.InkPrimary, upload, {0, scaled(506), width, scaled(532)}, centredLineFormat);
}

void drawSummaryLines(HDC dc, const guiApp& app, const guiTheme& theme, const accountView& acct, int width) {
  const std::vector<std::string> lines = acct.summaryLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int top = scaled(452) + static_cast<int>(i) * scaled(26);
    drawLine(dc, app.fontSmall, theme.InkSecondary, lines[i], {scaled(24), top, width - scaled(24), top + scaled(22)},
             summaryFormat);
  }
}

}  // namespace

platform::POINT treePlacement::map(double x, double y) const {
  return {static_cast<platform::LONG>((x - 50) * scale + centreX + 0.5),
          static_cast<platform::LONG>((y - 50) * scale + centreY + 0.5)};
}

treePlacement mainTreePlacement(int width) {
  return {.scale = 190 * dpiScale / (treeViewport.Y1 - treeViewport.Y0),
          .centreX = width * 0.5,
          .centreY = 200 * dpiScale,
          .minLeafRadius = 0};
}

void drawTreeMark(HDC dc, const treePlacement& placement, platform::COLORREF colour) {
  const treeMark& mark = treeMarkCache();
  for (const treeStroke& stroke : mark.Strokes) {
    const int penWidth = std::max(1, static_cast<int>(stroke.Width * placement.scale + 0.5));
    platform::HPEN pen = win::CreatePen(platform::PS_SOLID, penWidth, colour);
    platform::HGDIOBJ previous = win::SelectObject(dc, pen);
    if (stroke.Points.size() > 1) {
      std::vector<platform::POINT> points;
      points.reserve(stroke.Points.size());
      for (const treePoint& p : stroke.Points) points.push_back(placement.map(p.X, p.Y));
      win::Polyline(dc, points.data(), static_cast<int>(points.size()));
    }
    win::SelectObject(dc, previous);
    deleteObject(pen);
  }
  platform::HBRUSH brush = win::CreateSolidBrush(colour);
  platform::HPEN pen = win::CreatePen(platform::PS_SOLID, 1, colour);
  platform::HGDIOBJ previousBrush = win::SelectObject(dc, brush);
  platform::HGDIOBJ previousPen = win::SelectObject(dc, pen);
  const double r = std::max(mark.LeafR * placement.scale, placement.minLeafRadius);
  for (const treePoint& leaf : mark.Leaves) {
    const platform::POINT c = placement.map(leaf.X, leaf.Y);
    win::Ellipse(dc, static_cast<int>(c.x - r), static_cast<int>(c.y - r), static_cast<int>(c.x + r + 1),
                 static_cast<int>(c.y + r + 1));
  }
  win::SelectObject(dc, previousBrush);
  win::SelectObject(dc, previousPen);
  deleteObject(brush);
  deleteObject(pen);
}

void drawTree(HDC dc, int width, platform::COLORREF colour) { drawTreeMark(dc, mainTreePlacement(width), colour); }

void paint(guiApp& app, platform::HWND window, HDC dc) {
  RECT client{};
  win::GetClientRect(window, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  const memoryCanvas canvas = doubleBuffer(dc, width, height);
  const paintSnapshot shared = takeSnapshot(app);
  const guiTheme& theme = themeFor(app.settings.Theme);
  HDC target = canvas.dc;
  const platform::HGDIOBJ originalFont = win::SelectObject(target, app.fontBody);

  fillRectSolid(target, {0, 0, width, height}, theme.BgCanvas);
  drawTopTint(target, theme, width);
  win::SetBkMode(target, platform::TRANSPARENT);
  drawAddressLine(target, app, theme, width);
  fillRectSolid(target, {scaled(16), scaled(104), width - scaled(16), scaled(105)}, theme.Hairline);
  drawTree(target, width, treeColour(theme, shared.fsm.phase));
  drawLine(target, app.fontStatus, theme.InkPrimary, statusWord(shared.fsm.phase),
           {0, scaled(320), width, scaled(364)}, statusFormat);
  if (shared.fsm.phase == guiPhaseFailed && shared.fsm.fail) {
    drawLine(target, app.fontBody, theme.Danger, shared.fsm.fail->Message(),
             {scaled(24), scaled(372), width - scaled(24), scaled(436)}, failureFormat);
  }
  if (shared.fsm.phase == guiPhaseConnected) {
    drawSessionLines(target, app, theme, shared.info, width);
  } else {
    drawSummaryLines(target, app, theme, shared.acct, width);
  }
  if (!shared.offerAvailable) {
    const std::string version = displayText("Version ", "版本 ") + buildID;
    drawLine(target, app.fontSmall, theme.InkTertiary, version, {0, scaled(548), width, scaled(572)},
             centredLineFormat);
  }

  win::SelectObject(target, originalFont);
  blitAndRelease(dc, canvas, width, height);
}

}  // namespace tamrel::winclient
