#include "cmd/tamrel-winclient/cli/usage_text.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "cmd/tamrel-winclient/build_id.h"

namespace tamrel::winclient {

namespace {

struct entry {
  std::string_view name;
  std::string_view text;
};

constexpr entry kCommands[] = {
    {"connect", "connect the tunnel (lease->resolve chain, or user-selected direct)"},
    {"disconnect", "disconnect and clean up (precise PID + netsh, idempotent)"},
    {"status", "show session state, traffic counters"},
    {"login", "sign in to your member account (saves the session)"},
    {"register", "create a member account and sign in"},
    {"logout", "sign out and clear the saved session (idempotent)"},
    {"traffic", "show local traffic and remote quota"},
    {"plans", "list plans and how to buy"},
    {"privacy", "show the privacy policy links and acceptance status (-accept to confirm)"},
    {"legal", "list legal links (privacy|terms|refund opens it in the system browser)"},
    {"crash-reporting", "show/set crash reporting (on|off; default on; off = never send)"},
    {"delete-account", "delete your member account (two confirmations; irreversible)"},
    {"qt-update-check", "check the official Windows update channel (JSON only)"},
    {"qt-update-stage", "stage a verified setup for --expected-build BUILD (JSON only; no install)"},
    {"version", "print the 13-digit build number (--version/-version same)"},
    {"help", "show this help"},
};

// The mode's text goes on over a second line, aligned under the first.
constexpr entry kModes[] = {
    {"--uninstall-recover", "restore routes/DNS left by a session (uninstaller"},
};
constexpr std::string_view kUninstallRecoverSecondLine = "support; same precise teardown as disconnect, idempotent)";

constexpr entry kConnectFlags[] = {
    {"-config PATH", "JSON config file (flags override file)"},
    {"-server HOST:PORT", "user-selected node address (never auto-replaced)"},
    {"-psk KEY", "pre-shared key (required with -server)"},
    {"-address CIDR", "tunnel IPv4/CIDR (optional; default server-assigned)"},
    {"-dns LIST", "comma-separated DNS servers (optional)"},
    {"-routes LIST", "comma-separated routes (optional)"},
    {"-api-base URL", "control-plane URL for lease->resolve chain (when -server empty)"},
    {"-session-token TOK", "member session token (default: saved session from `login`)"},
    {"-adapter NAME", "adapter name (empty = auto)"},
    {"-report-url URL", "crash report endpoint (optional)"},
    {"-update-check-url URL", "update check endpoint (optional)"},
    {"-gui", "optional simple window"},
    {"-start-minimized", "start hidden to the system tray (implies -gui)"},
};

constexpr entry kSignInFlags[] = {
    {"-email ADDR", "member account email (or env TAMREL_MEMBER_EMAIL)"},
    {"-password PASS", "member account password (or env TAMREL_MEMBER_PASSWORD)"},
    {"-api-base URL", "control-plane URL (required)"},
};

constexpr entry kPrivacyFlags[] = {
    {"-accept", "record privacy-policy acceptance (the disclosure is shown first)"},
};

constexpr entry kGlobalFlags[] = {
    {"-json", "machine-readable output ({ok,data} envelope)"},
    {"-lang en|zh-Hant", "UI language (default en)"},
    {"-state-dir DIR", "runtime state directory (default %LOCALAPPDATA%\\Tamrel\\winclient)"},
};

// Commands take a 13-character column, longer names two blanks; flags a
// 21-character column and at least one blank.
constexpr std::size_t kCommandColumn = 13;
constexpr std::size_t kCommandMinGap = 2;
constexpr std::size_t kFlagColumn = 21;
constexpr std::size_t kFlagMinGap = 1;
constexpr std::string_view kIndent = "  ";

void appendEntry(std::string& out, const entry& e, std::size_t column, std::size_t minGap) {
  out += kIndent;
  out += e.name;
  const std::size_t width = std::max(column, e.name.size() + (e.name.size() < column ? 0 : minGap));
  out.append(width - e.name.size(), ' ');
  out += e.text;
  out += '\n';
}

void appendBlock(std::string& out, std::string_view heading, std::span<const entry> entries, std::size_t column,
                 std::size_t minGap) {
  out += '\n';
  out += heading;
  out += '\n';
  for (const entry& e : entries) appendEntry(out, e, column, minGap);
}

}  // namespace

std::string usageText() {
  std::string out = std::string(buildID) + "\n\nusage: tamrel-winclient <command> [flags]\n";
  appendBlock(out, "commands:", kCommands, kCommandColumn, kCommandMinGap);
  appendBlock(out, "modes:", kModes, kFlagColumn, kFlagMinGap);
  out.append(kIndent.size() + kFlagColumn, ' ');
  out += kUninstallRecoverSecondLine;
  out += '\n';
  appendBlock(out, "flags (connect; no subcommand + these flags = direct connect):", kConnectFlags, kFlagColumn,
              kFlagMinGap);
  appendBlock(out, "flags (login/register):", kSignInFlags, kFlagColumn, kFlagMinGap);
  appendBlock(out, "flags (privacy):", kPrivacyFlags, kFlagColumn, kFlagMinGap);
  appendBlock(out, "global:", kGlobalFlags, kFlagColumn, kFlagMinGap);
  out +=
      "\nRequires Windows 10/11 (x64). The Wintun driver must be installed;\n"
      "installing WireGuard provides it. Connect and disconnect need administrator rights.\n";
  return out;
}

}  // namespace tamrel::winclient
