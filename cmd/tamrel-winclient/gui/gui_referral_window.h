// The Referral window "TamrelWinclientReferral": the member's invite code
// and link with the referral statistics, copying the link or its QR-code
// link, opening the QR code, and sharing, which records the share with the
// control plane before the invite link opens. Loads and shares run one at
// a time and reach the window through wmAppReferral; the window operations
// run on the GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/account/referral.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/gui/gui_dialog_task.h"
#include "platform/windef.h"

namespace tamrel::winclient {

struct guiApp;

inline constexpr const char* referralWindowClass = "TamrelWinclientReferral";

inline constexpr int idRefCodeLabel = 601;
inline constexpr int idRefCode = 602;
inline constexpr int idRefLinkLabel = 603;
inline constexpr int idRefLink = 604;
inline constexpr int idRefCopyLink = 605;
inline constexpr int idRefOpenQR = 606;
inline constexpr int idRefCopyQR = 607;
inline constexpr int idRefShare = 608;
inline constexpr int idRefStats1 = 609;
inline constexpr int idRefStats2 = 610;
inline constexpr int idRefStats3 = 611;
inline constexpr int idRefStatus = 612;
inline constexpr int idRefClose = 613;
inline constexpr int idRefErr = 614;
inline constexpr int idRefRefresh = 615;
inline constexpr int idRefRetry = 616;

// The window's size at 96 DPI.
inline constexpr int referralWindowW = 420;
inline constexpr int referralWindowH = 460;

// What the Referral window shows, kept for as long as the GUI runs; guiApp's
// ref, read and written under mu only.
struct referralDialogState {
  bool loaded = false;  // a load has finished since start
  bool busy = false;    // a load or a share runs
  referralView view;
  std::string status;  // the outcome of the last copy or share
  std::string errMsg;  // in the display language
};

// The session-file and control-plane calls of the window's tasks and the
// browser that links go to; a test swaps them for a scope with
// scopedReferralCalls.
struct referralCalls {
  memberSessionLoader loadSession;
  std::function<referralStatusFetch(std::string_view, const std::optional<MemberSession>&)> fetchStatus;
  std::function<referralShareFetch(std::string_view, const std::optional<MemberSession>&)> recordShare;
  std::function<bool(std::string_view url)> openURL;
};
// The referral clients of the account room and openExternalURL.
referralCalls systemReferralCalls();

// Replaces the calls made during its life.
using scopedReferralCalls = scopedDialogCalls<referralCalls, systemReferralCalls>;

// Opens the window owned by the main window, disabling it and the Account
// window, and starts a load; an open window only gets the focus.
void openReferral(guiApp& app);
// Destroys the window and gives the input back to the Account window when
// it is open, else to the main window.
void closeReferral(guiApp& app);

// Brings the window's controls up to ref; nothing while it is closed.
void refreshReferralDialog(guiApp& app);

void onReferralCommand(guiApp& app, platform::WPARAM command);

// The stored invite link and QR-code link.
std::string refLink(guiApp& app);
std::string refQRLink(guiApp& app);

// Copies a non-empty text to the clipboard and says on the status or the
// error line whether it worked.
void referralCopy(guiApp& app, std::string_view text);
// Opens the stored QR-code link, when there is one.
void referralOpenQR(guiApp& app);
// Each is ignored while a task of the window runs: one at a time.
void referralShare(guiApp& app);
void refreshReferralAsync(guiApp& app);

platform::LRESULT referralWndProc(platform::HWND window, platform::UINT message, platform::WPARAM first,
                                  platform::LPARAM second);

}  // namespace tamrel::winclient
