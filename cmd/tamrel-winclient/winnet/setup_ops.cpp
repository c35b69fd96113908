#include "cmd/tamrel-winclient/winnet/setup_ops.h"

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/tamrel-winclient/winnet/guid_text.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"
#include "platform/process.h"

namespace tamrel::winclient {

base::Error runWinSetupCommand(const wintun::SetupCommand& command) {
  std::vector<std::string> argv{command.Name};
  argv.insert(argv.end(), command.Args.begin(), command.Args.end());
  platform::ProcessOptions options;
  options.mergeOutput = true;
  options.timeout = psScriptBudget;
  auto run = platform::RunProcess(argv, options);
  if (run && run->exitCode == 0) return {};

  const bool timedOut = !run && base::Is(run.error(), base::ErrDeadlineExceeded);
  const std::string output = run ? run->output : std::string();
  return base::Errorf("Windows network setup failed (class={} hint={})", psFailClass(timedOut, output),
                      psStderrHint(output));
}

base::Error flushWinDNS() { return runWinSetupCommand({.Name = "ipconfig", .Args = {"/flushdns"}}); }

base::Error validateWinAdapterRecord(const WinRunState& state) {
  if (state.AdapterIndex <= 0) return errLegacyAdapterOwnership;
  auto guid = canonicalWinAdapterGUID(state.AdapterGUID);
  if (!guid) return guid.error();
  return {};
}

}  // namespace tamrel::winclient
