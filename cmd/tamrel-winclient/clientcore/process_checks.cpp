#include "cmd/tamrel-winclient/clientcore/process_checks.h"

#include <chrono>

#include "base/text.h"
#include "platform/process.h"

namespace tamrel::winclient {

namespace {

// The process list answers at once; a hung one must not hold up a status
// line or a restore.
constexpr std::chrono::seconds kTasklistTimeout{10};

std::string_view trimQuotes(std::string_view field) {
  std::size_t first = field.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return field.substr(first, field.find_last_not_of('"') - first + 1);
}

}  // namespace

std::string tasklistImageName(std::string_view output) {
  if (base::TrimSpace(output).empty()) return {};
  // tasklist says "no such process" in the system's language.
  if (output.find("INFO:") != std::string_view::npos || output.find("信息:") != std::string_view::npos) return {};
  while (true) {
    std::size_t comma = output.find(',');
    std::string_view field = trimQuotes(base::TrimSpace(output.substr(0, comma)));
    if (field.find(".exe") != std::string_view::npos || field.find(".EXE") != std::string_view::npos) {
      return std::string(field);
    }
    if (comma == std::string_view::npos) return {};
    output.remove_prefix(comma + 1);
  }
}

std::string processImageName(int pid) {
  platform::ProcessOptions options;
  options.mergeOutput = true;
  options.timeout = kTasklistTimeout;
  base::Result<platform::ProcessResult> listed =
      platform::RunProcess({"tasklist", "/FI", "PID eq " + std::to_string(pid), "/NH", "/FO", "CSV"}, options);
  if (!listed) return {};
  return tasklistImageName(listed->output);
}

bool processMatches(int pid, std::string_view image) {
  if (pid <= 0) return false;
  std::string listed = processImageName(pid);
  return !listed.empty() && !image.empty() && base::EqualFoldASCII(listed, image);
}

}  // namespace tamrel::winclient
