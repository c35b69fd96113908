// tamrel-connect-demo: one connect run through runConnectFlow, for
// scripts/demo until the client's command line can connect. It prints the
// console's progress, says "demo: tunnel up" once the run is connected and
// the tunnel device carries the tunnel address, and ends when the run does
// (a stop-request file, SIGINT or SIGTERM). With --print-routes it prints
// the simulated host's routes instead, one a line, for a before-and-after.
// With --kill-after=STEP[:N] the run ends itself with SIGKILL, as a crash
// would, right after the Nth time (the first by default) its session makes
// that step of its network changes (the names of session_step_hook.h), so a
// test can restore what such a run leaves behind.
//
//   tamrel-connect-demo --server=IP:PORT --psk=TEXT --route=CIDR
//                       [--address=CIDR] [--dns=IP] [--adapter=NAME]
//                       [--state-dir=DIR] [--kill-after=STEP[:N]]
//   tamrel-connect-demo --print-routes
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
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/session_step_hook.h"
#include "platform/winhost/route_table.h"

namespace tamrel::winclient::demo {
namespace {

constexpr int kExitUsage = 2;
constexpr std::string_view kDefaultAdapter = "Tamrel-TUN";
constexpr std::string_view kDefaultStateDir = "C:\\Users\\demo\\AppData\\Local\\Tamrel\\winclient";

// The console's lines, and the demo's own once the tunnel can carry traffic.
class demoSink final : public sessionSink {
 public:
  void AdapterReady(std::string_view name) override { console_.AdapterReady(name); }
  void Banner() override { console_.Banner(); }
  void Connected(const sessionInfo& info) override { console_.Connected(info); }
  void Connecting(std::string_view server) override { console_.Connecting(server); }
  void Disconnecting() override { console_.Disconnecting(); }
  void StageLine(wintun::Stage stage) override { console_.StageLine(stage); }
  base::Error Wait(bridge::Bridge& bridge, winFailureChannel& failures, winSignalChannel& signals) override {
    std::printf("demo: tunnel up\n");
    std::fflush(stdout);
    return console_.Wait(bridge, failures, signals);
  }

 private:
  consoleSink console_;
};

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

int printRoutes() {
  auto state = platform::winhost::LoadHostState();
  if (!state) {
    std::fprintf(stderr, "tamrel-connect-demo: %s\n", state.error().Message().c_str());
    return 1;
  }
  auto routes = platform::winhost::OpenRouteTable(*state)->List();
  if (!routes) {
    std::fprintf(stderr, "tamrel-connect-demo: %s\n", routes.error().Message().c_str());
    return 1;
  }
  for (const platform::winhost::Route& route : *routes) {
    std::printf("%-18s via %-15s if %-3lld metric %-5lld %s\n", route.DestinationPrefix.c_str(), route.NextHop.c_str(),
                static_cast<long long>(route.InterfaceIndex), static_cast<long long>(route.RouteMetric),
                route.Protocol.c_str());
  }
  return 0;
}

int run(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--print-routes") return printRoutes();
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
  // Whoever runs the demo has read the policy; the console would ask.
  if (base::Error err = SavePrivacyAcceptance(stateDir, {.PrivacyPolicyAccepted = true})) {
    std::fprintf(stderr, "tamrel-connect-demo: %s\n", err.Message().c_str());
    return 1;
  }
  demoSink sink;
  if (base::Error err = runConnectFlow(config, sink)) {
    std::fprintf(stderr, "tamrel-connect-demo: %s\n", err.Message().c_str());
    return 1;
  }
  std::printf("demo: disconnected\n");
  return 0;
}

}  // namespace
}  // namespace tamrel::winclient::demo

int main(int argc, char** argv) { return tamrel::winclient::demo::run(argc, argv); }
