#include "cmd/tamrel-winclient/connect/console_sink.h"

#include <fmt/format.h>

#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/scrub.h"
#include "cmd/tamrel-winclient/connect/session_end_wait.h"
#include "cmd/tamrel-winclient/connect/stage_text.h"

namespace tamrel::winclient {

namespace {

// The English or the Chinese text, by the language in force at the call.
const char* text(const char* english, const char* chinese) {
  return lang() == langTraditionalChinese ? chinese : english;
}

// Flushed at once: the user reads each step as it happens, and the Wait
// line must be out before the run blocks.
template <typename... Args>
void printLine(std::FILE* out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(out, format, std::forward<Args>(args)...);
  std::fflush(out);
}

}  // namespace

void consoleSink::AdapterReady(std::string_view adapterName) {
  printLine(out_, "{}: {}\n", text("adapter ready", "介面卡就緒"), adapterName);
}

void consoleSink::Banner() {
  printLine(out_, "{} {}\n", text("Tamrel Windows minimal client", "Tamrel Windows 最小用戶端"), buildID);
}

void consoleSink::Connected(const sessionInfo& info) {
  printLine(out_,
            "  {}: {}\n"
            "  {}: {}\n"
            "  {}: {}\n"
            "  {}: {}\n"
            "  {}: {}\n"
            "  {}: {}  {}: {}\n",
            text("session", "會話"), info.SessionID,                                 //
            text("virtual IP", "虛擬 IP"), scrubVisible(info.VirtualIP),              //
            text("tunnel address", "隧道位址"), scrubVisible(info.AddrCIDR),          //
            text("bridge state", "橋接狀態"), info.BridgeState,                       //
            text("bootstrap", "引導階段"), stageText(info.Stage),                     //
            text("bytes out", "上傳位元組"), info.BytesOut, text("bytes in", "下載位元組"), info.BytesIn);
}

void consoleSink::Connecting(std::string_view) { printLine(out_, "{}\n", text("connecting...", "連線中...")); }

void consoleSink::Disconnecting() { printLine(out_, "{}\n", text("disconnecting...", "正在斷開...")); }

void consoleSink::StageLine(wintun::Stage stage) {
  printLine(out_, "{}: {}\n", text("state", "狀態"), stageText(stage));
}

base::Error consoleSink::Wait(bridge::Bridge&, winFailureChannel& failures, winSignalChannel& signals) {
  return awaitEnd(failures, signals);
}

base::Error consoleSink::awaitEnd(winFailureChannel& failures, winSignalChannel& signals) {
  printLine(out_, "{}\n", text("Press Ctrl+C to disconnect", "按 Ctrl+C 斷開連線"));
  return waitForSessionEnd(failures, signals);
}

}  // namespace tamrel::winclient
