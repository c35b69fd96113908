// Stand-in for the system's "rundll32.exe": opens nothing, records its
// arguments (see rundll32_record.h) and exits 0, as rundll32 does once it has
// handed a URL to the browser. Without the variable set it records nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/standins/rundll32_record.h"

int main(int argc, char** argv) {
  const char* record = std::getenv(tamrel::platform::standins::kRundll32RecordVariable);
  if (record == nullptr || *record == '\0') return 0;
  nlohmann::json arguments = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  // Invalid UTF-8 is replaced rather than thrown on: a URL is recorded as far as it can be.
  std::string line = arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write to an append-only file, so that runs at the same time keep their lines whole.
  int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "rundll32 stand-in: cannot record to %s: %s\n", record, std::strerror(errno));
    return 1;
  }
  close(fd);
  return 0;
}
