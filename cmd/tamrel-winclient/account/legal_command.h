// The "legal" command: lists the legal pages or opens one in the browser.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/browser.h"

namespace tamrel::winclient {

// Hands a link to the browser; openBrowser in the program.
using browserOpener = std::function<base::Error(std::string_view url)>;

// An empty page lists all three; a page key opens that page with open.
// Any other page is a configuration error. Failures come back classified.
base::Error runLegal(std::string_view page, bool wantJSON, std::FILE* out,
                     const browserOpener& open = openBrowser);

}  // namespace tamrel::winclient
