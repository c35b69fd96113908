// The update offer of the main window: the one check at start, offers from
// connect attempts, Later, and Update, which downloads and checks the
// installer, ends the running session and starts the installer silently
// before the GUI exits. A failure leaves the offer for another try.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/gui/gui_app.h"
#include "cmd/tamrel-winclient/gui/gui_installer_hold.h"
#include "cmd/tamrel-winclient/updates/update_offer.h"

namespace tamrel::winclient {

// Without an update-check URL, nothing; else a background check whose
// available offer is taken.
void startUpdateCheck(guiApp& app);

// Stores the offer and tells the main window, from any thread; ignored while
// an update runs, which keeps its own copy.
void setUpdateOffer(guiApp& app, const updateOffer& offer);

// Later: forgets the offer, unless an update runs.
void dismissUpdateOffer(guiApp& app);

// The last two steps of an update, after the installer passed its checks:
// ending the running session, and starting the installer.
struct updateFinish {
  std::function<void(guiApp&)> teardown;
  std::function<base::Error(std::shared_ptr<heldInstaller>)> launch;
};
// teardownSession, and launchInstaller on the held file.
updateFinish systemUpdateFinish();

// Update, on the GUI thread: ignored while an update runs, while the GUI is
// closing and without an offer; else the update's task starts.
void onUpdateClicked(guiApp& app);
void onUpdateClicked(guiApp& app, updateFinish finish);

// Downloads the offer's installer into the temporary directory and checks
// it; the installer held open, or the failure for the user. A file that
// fails the check is deleted.
std::expected<std::shared_ptr<heldInstaller>, classifiedError> runUpdateDownload(const updateOffer& offer);

// On the update's task: the update no longer runs, and the main window is
// told to show the failure.
void updateFailed(guiApp& app, const classifiedError& failure);

// On the GUI thread, when the main window is told of the offer: the box of
// a failure that updateFailed left, if any.
void showUpdateFailure(guiApp& app);

}  // namespace tamrel::winclient
