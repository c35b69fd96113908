// The Account window "TamrelWinclientAccount": a sign-in form while nobody
// is signed in, the account summary with its actions once a member is. Its
// network work runs in the account tasks; everything here runs on the GUI
// thread. The Devices window shares its class and procedure.
#pragma once

#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "platform/windef.h"

namespace tamrel::winclient {

inline constexpr const char* accountWindowClass = "TamrelWinclientAccount";

inline constexpr int idAcctLblEmail = 401;
inline constexpr int idAcctEmail = 402;
inline constexpr int idAcctLblPW = 403;
inline constexpr int idAcctPW = 404;
inline constexpr int idAcctInfoEmail = 405;
inline constexpr int idAcctInfoQuota = 406;
inline constexpr int idAcctInfoSub = 407;
inline constexpr int idAcctErr = 408;
inline constexpr int idAcctSignIn = 409;
inline constexpr int idAcctRegister = 410;
inline constexpr int idAcctSignOut = 411;
inline constexpr int idAcctClose = 412;
inline constexpr int idAcctPoints = 413;
inline constexpr int idAcctReferral = 414;
inline constexpr int idAcctInfoTier = 415;
inline constexpr int idAcctInfoTraffic = 416;
inline constexpr int idAcctInfoDed = 417;
inline constexpr int idAcctInfoBW = 418;
inline constexpr int idAcctRenew = 419;
inline constexpr int idAcctClaim = 420;
inline constexpr int idAcctDevices = 421;
inline constexpr int idAcctVersion = 512;

// The window's size at 96 DPI, by the layout it opens with.
inline constexpr int accountWindowW = 380;
inline constexpr int accountSignedOutH = 330;
inline constexpr int accountSignedInH = 480;

// Where Renew sends the member, under the legal-page base.
inline constexpr const char* purchasePagePath = "/purchase-loop/";

// Opens the window owned by the main window, which it disables; the layout
// follows whether a member is signed in now. An open window only gets the
// focus.
void openAccount(guiApp& app);
// Destroys the window and the Devices window it owns, and gives the main
// window back its input.
void closeAccount(guiApp& app);
// Brings the open window's lines and buttons up to date with acct.
void refreshAccountDialog(guiApp& app);
// A command of the Account or the Devices window.
void onAcctCommand(guiApp& app, platform::HWND window, platform::WPARAM first);
// Sign in or Create account: the form's credentials checked here, then sent
// by a task.
void acctSubmit(guiApp& app, bool registration);

platform::LRESULT accountWndProc(platform::HWND window, platform::UINT message, platform::WPARAM first,
                                 platform::LPARAM second);

}  // namespace tamrel::winclient
