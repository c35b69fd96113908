#include "cmd/tamrel-winclient/cli/status_command.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/member_commands.h"
#include "cmd/tamrel-winclient/account/member_commands_text.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/clientcore/scrub.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/session/run_state_time.h"

namespace tamrel::winclient {

namespace {

// The record was written in the local zone, which formatWinStateTime
// writes again; the fraction is of no use to a reader of the status.
std::string statusTime(base::WallTime time) {
  return formatWinStateTime(std::chrono::floor<std::chrono::seconds>(time));
}

// Only a live running session with an ID and an address has a carrier
// worth showing; anything else would name a carrier that is gone.
bool showsTransport(bool running, const WinRunState& record) {
  return running && record.State == winStateRunning && record.SessionID != 0 && !record.VirtualIP.empty();
}

std::string headLines(std::string_view state) {
  return fmt::format("{}: {}\n{}: {}\n", inLanguage("state", "狀態"), state, inLanguage("version", "版本"), buildID);
}

// With a record, whatever state word it holds, a gone owner leaves
// something to clean.
std::string recordLines(bool running, const WinRunState& record) {
  std::string text = headLines(running ? std::string(inLanguage("running", "運行中")) : staleStateText());
  text += fmt::format("  {}: {}\n", inLanguage("session", "會話"), record.SessionID);
  text += fmt::format("  {}: {}\n", inLanguage("virtual IP", "虛擬 IP"), scrubVisible(record.VirtualIP));
  text += fmt::format("  {}: {}\n", inLanguage("tunnel address", "隧道位址"), scrubVisible(record.AddressCIDR));
  text += fmt::format("  {}: {}\n", inLanguage("server", "節點"), scrubVisible(record.Server));
  text += fmt::format("  {}: {}  {}: {}\n", inLanguage("bytes out", "上傳位元組"), record.BytesOut,
                      inLanguage("bytes in", "下載位元組"), record.BytesIn);
  return text;
}

}  // namespace

nlohmann::json winStatusData(bool running, const WinRunState& state) {
  return nlohmann::json{
      {"running", running},
      {"version", buildID},
      {"state", state.State},
      {"reason", state.Reason},
      {"server", state.Server},
      {"adapter", state.Adapter},
      {"address", state.AddressCIDR},
      {"session_id", state.SessionID},
      {"virtual_ip", state.VirtualIP},
      {"bytes_in", state.BytesIn},
      {"bytes_out", state.BytesOut},
      {"started_at", statusTime(state.StartedAt)},
      {"updated_at", statusTime(state.UpdatedAt)},
      {"transport", showsTransport(running, state) ? state.Transport : std::string()},
  };
}

base::Error runStatusCommand(std::string_view stateDir, bool wantJSON, std::FILE* out) {
  base::Result<std::optional<WinRunState>> loaded = LoadWinRunState(stateDir);
  if (!loaded) return asInternalFailure(loaded.error());

  if (!*loaded) {
    if (!wantJSON) return writeOutput(out, headLines(inLanguage("not running", "未運行")));
    emitJSON(out, {{"running", false}, {"state", "stopped"}, {"version", buildID}});
    return {};
  }
  const WinRunState& record = **loaded;
  const bool running = recordedOwnerRunning(record);
  if (!wantJSON) return writeOutput(out, recordLines(running, record));
  emitJSON(out, winStatusData(running, record));
  return {};
}

}  // namespace tamrel::winclient
