// Hands a web link to the system's browser. Only http and https links go:
// the system's handler would just as well start a local program or open a
// file, and links come from server replies.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

// What openBrowser gives for anything but an http or https link with a host.
extern const base::Error ErrNotWebLink;

// Starts the system's URL handler with url as one argument; the error is
// that of starting it.
base::Error openBrowser(std::string_view url);

}  // namespace tamrel::winclient
