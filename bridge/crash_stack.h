// The calling thread's stack as text, for crash records: one frame a line,
// innermost first.
#pragma once

#include <string>

namespace tamrel::bridge {

std::string captureStackTrace();

}  // namespace tamrel::bridge
