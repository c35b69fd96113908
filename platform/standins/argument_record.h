// What a recording stand-in (the "rundll32.exe" stand-in, the downloaded
// update installer's) was started with, for tests to read back: the file
// named by the stand-in's variable gets one line per run, the run's arguments
// after the program name as a JSON array of strings. Without the variable set
// nothing is recorded.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace tamrel::platform::standins {

inline constexpr const char* kRundll32RecordVariable = "TAMREL_RUNDLL32_RECORD";
inline constexpr const char* kInstallerRecordVariable = "TAMREL_INSTALLER_RECORD";

// Records argv[1..] into the file named by variable; the exit code of the
// stand-in: 0, or 1 when the record cannot be written (who names it).
inline int RecordArguments(const char* variable, const char* who, int argc, char** argv) {
  const char* record = std::getenv(variable);
  if (record == nullptr || *record == '\0') return 0;
  nlohmann::json arguments = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  // Invalid UTF-8 is replaced rather than thrown on: an argument is recorded as far as it can be.
  std::string line = arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write to an append-only file, so that runs at the same time keep their lines whole.
  int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "%s stand-in: cannot record to %s: %s\n", who, record, std::strerror(errno));
    return 1;
  }
  close(fd);
  return 0;
}

}  // namespace tamrel::platform::standins
