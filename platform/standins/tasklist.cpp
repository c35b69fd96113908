// Stand-in for the system's "tasklist.exe", for the one question the product
// asks it: tasklist /FI "PID eq N" /NH /FO CSV. A live process is one CSV row
// whose image name is the base name of its executable with ".exe" appended
// (the whole name: the kernel's command name stops at 15 bytes); no such
// process gives the system's "INFO:" notice. Lines end in CR LF, as there.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kNoTasks = "INFO: No tasks are running which match the specified criteria.\r\n";
constexpr std::string_view kHeader = "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n";
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

int Fail(const std::string& message) {
  std::fputs(("ERROR: " + message + "\r\n").c_str(), stderr);
  return 1;
}

// "PID eq N" in any case; nothing for another filter.
std::optional<long> PidOfFilter(const std::string& filter) {
  std::istringstream words(filter);
  std::string field, op, value, extra;
  if (!(words >> field >> op >> value) || (words >> extra) || !SameText(field, "PID") || !SameText(op, "eq")) {
    return std::nullopt;
  }
  if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  return std::stol(value);
}

struct ProcessStatus {
  std::string name;  // the kernel's command name
  long tgid = -1;
  long residentKiB = 0;
};

// From /proc/PID/status: nothing for an ID that is not there. A thread's ID
// has an entry too, but names no process (its thread group is another).
std::optional<ProcessStatus> ReadStatus(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  if (!file) return std::nullopt;
  ProcessStatus status;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Name:") {
      std::getline(fields >> std::ws, status.name);
    } else if (key == "Tgid:") {
      fields >> status.tgid;
    } else if (key == "VmRSS:") {
      fields >> status.residentKiB;
    }
  }
  if (status.tgid != pid) return std::nullopt;
  return status;
}

// The executable's base name; the command name for a process whose
// executable cannot be read (a kernel thread, a zombie).
std::string ImageStem(long pid, const ProcessStatus& status) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> target(4096);
  ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) == target.size()) return status.name;
  std::string path(target.data(), static_cast<size_t>(length));
  if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  return path.substr(path.rfind('/') + 1);
}

// "12,345 K", as the system groups thousands.
std::string MemoryText(long kib) {
  std::string digits = std::to_string(kib);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + " K";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> filter;
  std::optional<std::string> format;
  bool header = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (SameText(arg, "/NH")) {
      header = false;
    } else if (SameText(arg, "/FI") && i + 1 < argc) {
      filter = argv[++i];
    } else if (SameText(arg, "/FO") && i + 1 < argc) {
      format = argv[++i];
    } else {
      return Fail("Invalid argument/option - '" + std::string(arg) + "'.\r\nType \"TASKLIST /?\" for usage.");
    }
  }
  if (!format || !SameText(*format, "CSV")) return Fail("This stand-in writes only /FO CSV.");
  if (!filter) return Fail("This stand-in answers only /FI \"PID eq N\".");
  std::optional<long> pid = PidOfFilter(*filter);
  if (!pid) return Fail("The search filter cannot be recognized.");

  std::optional<ProcessStatus> status = ReadStatus(*pid);
  if (!status) {
    std::fputs(std::string(kNoTasks).c_str(), stdout);
    return 0;
  }
  std::string row = "\"" + ImageStem(*pid, *status) + ".exe\",\"" + std::to_string(*pid) + "\",\"Console\",\"1\",\"" +
                    MemoryText(status->residentKiB) + "\"\r\n";
  if (header) row = std::string(kHeader) + row;
  std::fputs(row.c_str(), stdout);
  return 0;
}
