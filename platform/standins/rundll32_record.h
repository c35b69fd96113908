// What the "rundll32.exe" stand-in was asked to do, for tests to read back:
// the file named by this variable gets one line per run, the run's arguments
// (after the program name) as a JSON array of strings.
#pragma once

namespace tamrel::platform::standins {

inline constexpr const char* kRundll32RecordVariable = "TAMREL_RUNDLL32_RECORD";

}  // namespace tamrel::platform::standins
