// The one painter of every owner-drawn button of the GUI: a rounded
// rectangle in the colours of the button's group and state, and its label
// in the display language at paint time.
#pragma once

#include <string>

#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "platform/winuser.h"

namespace tamrel::winclient {

struct buttonColours {
  platform::COLORREF fill = 0;
  platform::COLORREF border = 0;
  platform::COLORREF text = 0;
  int corner = 0;  // the corner ellipse's width and height, unscaled

  bool operator==(const buttonColours&) const = default;
};

// The colours of control id in the item state (ODS_SELECTED, ODS_DISABLED).
buttonColours buttonColoursFor(const guiTheme& theme, int id, platform::UINT itemState);

// What a label may depend on besides the display language, copied under mu
// where background tasks write it.
struct buttonLabelState {
  std::string themeNameEn;
  std::string themeNameZh;
  guiPhase phase = guiPhaseReady;
  std::string pillLabel;
  std::string latestVersion;
  bool updateBusy = false;
  std::string claimState;
  bool crashReporting = false;
  // The button's own window text: the labels its window's refresh sets.
  std::string windowText;
};

// The label of control id; empty for an id that has none.
std::string buttonLabel(int id, const buttonLabelState& state);

// WM_DRAWITEM of any window of the GUI.
void drawButton(guiApp& app, const platform::DRAWITEMSTRUCT& item);

}  // namespace tamrel::winclient
