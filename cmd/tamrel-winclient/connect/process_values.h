// The process-wide values a connect run reads, set once by the command line
// (or the GUI) before a run starts: the state directory `winStateDir`, the
// update-check endpoint `updateCheckURL` (empty: no background check) and
// the `updateNoticeHook` that the single-window GUI hands new offers to.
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
// Empty until set.
updateNoticeFunction updateNoticeHook();
void setUpdateNoticeHook(updateNoticeFunction hook);

}  // namespace tamrel::winclient
