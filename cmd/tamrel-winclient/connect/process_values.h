// The process-wide values a connect run reads, set once by the command line
// (or the GUI) before a run starts: the state directory `winStateDir`, the
// update-check endpoint `updateCheckURL` (empty: no background check) and
// the update-notice hook that the single-window GUI hands new offers to.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cmd/tamrel-winclient/updates/update_offer.h"

namespace tamrel::winclient {

// DefaultWinStateDir() until set.
std::string winStateDir();
void setWinStateDir(std::string_view dir);

std::string updateCheckURL();
void setUpdateCheckURL(std::string_view url);

using updateNoticeFunction = std::function<void(const updateOffer& offer)>;
// Hands offer to the hook, when one is set; the hook runs on the caller's
// task and must not set the hook itself.
void callUpdateNoticeHook(const updateOffer& offer);
// Replaces the hook (empty: none). Returns once no call of the hook it
// replaced is running, so whatever that hook touches may go right after.
void setUpdateNoticeHook(updateNoticeFunction hook);

}  // namespace tamrel::winclient
