// What the user is shown before accepting the privacy policy: a heading,
// the three legal links and what the service does not record.
#pragma once

#include <string>

namespace tamrel::winclient {

// Six lines in the display language joined with "\r\n", the last one
// empty, so the text ends with a line end.
std::string privacyDisclosureText();

}  // namespace tamrel::winclient
