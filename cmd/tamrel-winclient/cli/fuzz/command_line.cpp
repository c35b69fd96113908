// Arbitrary bytes as a subcommand's arguments (split at NUL bytes) and, after
// the first "\0\0", as the -config file those flags are laid over. A parse
// that succeeds leaves a suffix of the arguments; a failure says why without
// ever repeating an argument taken as a text flag's value (tried by putting
// a marker in each value position); a loaded configuration is a valid one.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamrel-winclient/cli/config_loading.h"
#include "cmd/tamrel-winclient/cli/go_flags.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"

using namespace tamrel::winclient;

namespace {

struct flagText {
  const char* name;
  const char* usage;
};

constexpr std::array<flagText, 15> kTextFlags = {{
    {"config", "path to JSON config file"},
    {"lang", "UI language: en | zh-Hant"},
    {"state-dir", "runtime state directory"},
    {"server", "user-selected node host:port (never auto-replaced)"},
    {"psk", "pre-shared key"},
    {"adapter", "adapter name (empty = auto)"},
    {"address", "tunnel IPv4/CIDR (empty = server-assigned)"},
    {"dns", "comma-separated DNS servers"},
    {"routes", "comma-separated routes, e.g. 10.0.0.0/8"},
    {"api-base", "control-plane base URL (lease->resolve chain)"},
    {"session-token", "member session token (optional)"},
    {"email", "member account email (or env TAMREL_MEMBER_EMAIL)"},
    {"password", "member account password (or env TAMREL_MEMBER_PASSWORD)"},
    {"report-url", "crash report endpoint URL (empty = env TAMREL_CRASH_REPORT_URL)"},
    {"update-check-url", "update check endpoint URL (empty = env TAMREL_UPDATE_CHECK_URL)"},
}};

constexpr std::array<flagText, 3> kSwitches = {{
    {"json", "machine-readable JSON output"},
    {"recover-only", "disconnect: recover dead-owner leftovers only; never signal a live owner"},
    {"accept", "privacy: record privacy-policy acceptance (shows the disclosure first)"},
}};

// Cannot begin a flag, so wherever it stands the parser either takes it as a
// value or stops at it.
constexpr std::string_view kValueMarker = "\x01value-marker\x01";
// Marker runs cost a parse each; the first positions reach every form.
constexpr std::size_t kMarkedPositions = 48;

// The subcommands' flag set.
struct commandLine {
  commandLine() {
    static const std::string defaultStateDir = DefaultWinStateDir();
    for (std::size_t i = 0; i < kTextFlags.size(); ++i) {
      const std::string_view name = kTextFlags[i].name;
      const std::string defaultValue = name == "lang" ? "en" : name == "state-dir" ? defaultStateDir : "";
      set.String(&texts[i], kTextFlags[i].name, defaultValue, kTextFlags[i].usage);
    }
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
      set.Bool(&switches[i], kSwitches[i].name, false, kSwitches[i].usage);
    }
  }

  const std::string& text(std::string_view name) const {
    for (std::size_t i = 0; i < kTextFlags.size(); ++i) {
      if (kTextFlags[i].name == name) return texts[i];
    }
    __builtin_trap();
  }

  goFlagSet set{"connect"};
  std::array<std::string, kTextFlags.size()> texts;
  std::array<bool, kSwitches.size()> switches{};
};

bool isTextFlagName(std::string_view name) {
  for (const flagText& each : kTextFlags) {
    if (each.name == name) return true;
  }
  return false;
}

std::vector<std::string> splitAtNul(std::string_view bytes) {
  std::vector<std::string> args;
  if (bytes.empty()) return args;
  for (std::size_t start = 0;;) {
    const std::size_t nul = bytes.find('\0', start);
    args.emplace_back(bytes.substr(start, nul - start));
    if (nul == std::string_view::npos) return args;
    start = nul + 1;
  }
}

void checkOutcome(const std::vector<std::string>& args) {
  commandLine line;
  const flagParseEnd end = line.set.Parse(args);
  const std::vector<std::string>& rest = line.set.args();
  if (end == flagParseEnd::failed) {
    if (line.set.message().empty()) __builtin_trap();
    return;
  }
  if (!line.set.message().empty()) __builtin_trap();
  if (end == flagParseEnd::parsed) {
    if (rest.size() > args.size()) __builtin_trap();
    if (!std::equal(rest.begin(), rest.end(), args.end() - static_cast<std::ptrdiff_t>(rest.size()))) __builtin_trap();
  }
}

void checkMessageHoldsNoValue(const std::vector<std::string>& args) {
  commandLine line;
  if (line.set.Parse(args) == flagParseEnd::failed &&
      line.set.message().find(kValueMarker) != std::string::npos) {
    __builtin_trap();
  }
}

// The position as a text value in both ways one is given: the whole
// argument, and the part after "=" of "-name=" for a text flag.
void checkValuePositions(const std::vector<std::string>& args) {
  const std::size_t positions = std::min(args.size(), kMarkedPositions);
  for (std::size_t i = 0; i < positions; ++i) {
    std::vector<std::string> marked = args;
    marked[i] = kValueMarker;
    checkMessageHoldsNoValue(marked);

    const std::string_view arg = args[i];
    const std::size_t dashes = arg.starts_with("--") ? 2 : arg.starts_with("-") ? 1 : 0;
    const std::size_t equals = arg.find('=', dashes + 1);
    if (dashes == 0 || equals == std::string_view::npos) continue;
    if (!isTextFlagName(arg.substr(dashes, equals - dashes))) continue;
    marked[i] = std::string(arg.substr(0, equals + 1)) + std::string(kValueMarker);
    checkMessageHoldsNoValue(marked);
  }
}

// An in-memory file that the configuration loader opens by path.
class memoryFile {
 public:
  explicit memoryFile(std::string_view bytes) : fd_(memfd_create("fuzz-config", MFD_CLOEXEC)) {
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t wrote = write(fd_, bytes.data(), bytes.size());
      if (wrote <= 0) __builtin_trap();
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  ~memoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  memoryFile(const memoryFile&) = delete;
  memoryFile& operator=(const memoryFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

void checkConfigLoading(const std::vector<std::string>& args, std::string_view file) {
  commandLine line;
  if (line.set.Parse(args) != flagParseEnd::parsed) return;
  const memoryFile config(file);
  if (!config.ok()) return;
  const configFlags flags{
      .server = line.text("server"),
      .psk = line.text("psk"),
      .adapter = line.text("adapter"),
      .address = line.text("address"),
      .dns = line.text("dns"),
      .routes = line.text("routes"),
  };
  auto loaded = loadConfig(config.path(), flags);
  if (loaded && loaded->Validate()) __builtin_trap();
  if (!loaded && loaded.error().Message().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t separator = input.find(std::string_view("\0\0", 2));
  const std::vector<std::string> args = splitAtNul(input.substr(0, separator));
  const std::string_view file = separator == std::string_view::npos ? std::string_view() : input.substr(separator + 2);

  checkOutcome(args);
  // Only a marker the harness placed stands for a value; one the input
  // already holds may be part of a flag's name, which messages do repeat.
  if (input.find(kValueMarker) == std::string_view::npos) checkValuePositions(args);
  checkConfigLoading(args, file);
  return 0;
}
