#include "cmd/tamrel-winclient/winnet/powershell.h"

#include <array>
#include <string>

#include "base/context.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/ps_decode.h"
#include "platform/process.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kScriptPrefix = "$ErrorActionPreference='Stop'; ";
constexpr std::string_view kOperationPrefix = "# tamrel-op: ";

// PowerShell closes a single-quoted literal at any of these, not only at the
// ASCII quote; each is escaped by writing it twice.
constexpr std::array<std::string_view, 5> kQuoteCharacters = {
    "'", "\u2018", "\u2019", "\u201A", "\u201B",
};

// The length of the quote character at the start of text; 0 for none.
std::size_t quoteCharacterAt(std::string_view text) {
  for (std::string_view quote : kQuoteCharacters) {
    if (text.starts_with(quote)) return quote.size();
  }
  return 0;
}

// The runner's limit: zero means none there, while a spent budget here
// means the script must not run at all.
std::chrono::nanoseconds processLimit(std::chrono::nanoseconds budget) {
  return budget > std::chrono::nanoseconds::zero() ? budget : std::chrono::nanoseconds(-1);
}

}  // namespace

base::Error runPSBudget(std::string_view script, nlohmann::json* output, std::chrono::nanoseconds budget) {
  platform::ProcessOptions options;
  options.stdinData = std::string(kScriptPrefix) + std::string(script) + "\n";
  options.timeout = processLimit(budget);
  auto run = platform::RunProcess({"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", "-"}, options);

  if (run && run->exitCode == 0) {
    if (output == nullptr) return {};
    try {
      *output = nlohmann::json::parse(run->output);
    } catch (const nlohmann::json::exception&) {
      return errInvalidPSOutput;
    }
    return {};
  }

  const bool timedOut = !run && base::Is(run.error(), base::ErrDeadlineExceeded);
  const std::string errorOutput = run ? run->errorOutput : std::string();
  const std::string failClass = psFailClass(timedOut, errorOutput);
  if (failClass == "ownership-conflict") return errWinRouteConflict;
  const std::string hint = psStderrHint(errorOutput);
  logf("tamrel/winclient: 网络检查/变更失败（class={} hint={}）", failClass, hint);
  return base::Errorf("Windows network inspection/mutation failed (class={} hint={})", failClass, hint);
}

std::string psQuote(std::string_view value) {
  std::string quoted = "'";
  quoted.reserve(value.size() + 2);
  while (!value.empty()) {
    if (std::size_t quote = quoteCharacterAt(value); quote > 0) {
      quoted.append(value.substr(0, quote));
      quoted.append(value.substr(0, quote));
      value.remove_prefix(quote);
    } else {
      quoted.push_back(value.front());
      value.remove_prefix(1);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string psJSONLiteral(const nlohmann::json& value) {
  // Replacing invalid UTF-8 keeps dump from throwing on a value from outside.
  return psQuote(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string psOperationLine(std::string_view word) {
  return std::string(kOperationPrefix) + std::string(word) + "\n";
}

const nlohmann::json* psField(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (base::EqualFoldASCII(it.key(), name)) return &it.value();
  }
  return nullptr;
}

}  // namespace tamrel::winclient
