// tamrel-connect-demo: one connect run through runConnectFlow that can end
// itself as a crash would, for the kill sweep. With --kill-after=STEP[:N]
// the run ends with SIGKILL right after the Nth time (the first by default)
// its session makes that step of its network changes (the names of
// session_step_hook.h), so a test can restore what such a run leaves
// behind. Without it the run ends as any connect does (a stop-request file,
// SIGINT or SIGTERM).
//
//   tamrel-connect-demo --server=IP:PORT --psk=TEXT --route=CIDR
//                       [--address=CIDR] [--dns=IP] [--adapter=NAME]
//                       [--state-dir=DIR] [--kill-after=STEP[:N]]
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tamrel-winclient/account/privacy_acceptance.h"
#include "cmd/tamrel-winclient/connect/connect_chain.h"
#include "cmd/tamrel-winclient/connect/console_sink.h"
#include "cmd/tamrel-winclient/connect/lingering_tasks.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/session_step_hook.h"

namespace tamrel::winclient::demo {
namespace {

constexpr int kExitUsage = 2;
constexpr std::string_view kDefaultAdapter = "Tamrel-TUN";
constexpr std::string_view kDefaultStateDir = "C:\\Users\\demo\\AppData\\Local\\Tamrel\\winclient";

std::optional<std::string_view> flagValue(std::string_view arg, std::string_view name) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return std::nullopt;
  return arg.substr(name.size() + 1);
}

// Sets the hook that kills this process at "STEP" or "STEP:N"; false for an
// unknown step or a count that is not positive.
bool killAfter(std::string_view choice) {
  std::string_view step = choice;
  int nth = 1;
  if (const std::size_t colon = choice.find(':'); colon != std::string_view::npos) {
    step = choice.substr(0, colon);
    const std::string_view count = choice.substr(colon + 1);
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), nth);
    if (ec != std::errc{} || end != count.data() + count.size() || nth < 1) return false;
  }
  if (!knownSessionStep(step)) return false;
  auto seen = std::make_shared<std::atomic<int>>(0);
  setSessionStepHook([step = std::string(step), nth, seen](std::string_view done) {
    if (done == step && seen->fetch_add(1) + 1 == nth) raise(SIGKILL);
  });
  return true;
}

int run(int argc, char** argv) {
  Config config;
  config.Adapter = kDefaultAdapter;
  std::string stateDir(kDefaultStateDir);
  std::vector<std::string> routes;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (auto v = flagValue(arg, "--server")) {
      config.Server = *v;
    } else if (auto v = flagValue(arg, "--psk")) {
      config.PSK = *v;
    } else if (auto v = flagValue(arg, "--route")) {
      routes.emplace_back(*v);
    } else if (auto v = flagValue(arg, "--address")) {
      config.Address = *v;
    } else if (auto v = flagValue(arg, "--dns")) {
      config.DNS.emplace_back(*v);
    } else if (auto v = flagValue(arg, "--kill-after")) {
      if (!killAfter(*v)) {
        std::fprintf(stderr, "tamrel-connect-demo: --kill-after names no step of a session: %s\n", argv[i]);
        return kExitUsage;
      }
    } else if (auto v = flagValue(arg, "--adapter")) {
      config.Adapter = *v;
    } else if (auto v = flagValue(arg, "--state-dir")) {
      stateDir = *v;
    } else {
      std::fprintf(stderr, "tamrel-connect-demo: unknown argument %s\n", argv[i]);
      return kExitUsage;
    }
  }
  if (config.Server.empty() || config.PSK.empty() || routes.empty()) {
    std::fprintf(stderr, "tamrel-connect-demo: --server, --psk and --route are required\n");
    return kExitUsage;
  }
  config.Routes = routes;
  setWinStateDir(stateDir);
  // The sweep runs unattended; the console would ask.
  if (base::Error err = SavePrivacyAcceptance(stateDir, {.PrivacyPolicyAccepted = true})) {
    std::fprintf(stderr, "tamrel-connect-demo: %s\n", err.Message().c_str());
    return 1;
  }
  consoleSink sink;
  base::Error err = runConnectFlow(config, sink);
  // A dial the run gave up on may still be going; the process's end would
  // tear down what it uses.
  finishLingeringTasks();
  if (err) {
    std::fprintf(stderr, "tamrel-connect-demo: %s\n", err.Message().c_str());
    return 1;
  }
  std::printf("demo: disconnected\n");
  return 0;
}

}  // namespace
}  // namespace tamrel::winclient::demo

int main(int argc, char** argv) { return tamrel::winclient::demo::run(argc, argv); }
