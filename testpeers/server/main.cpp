// tamrel-testserver: the test tunnel server as a program, for tests and
// manual runs that need a real server process.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "testpeers/server/echo_device.h"
#include "testpeers/server/event_log.h"
#include "testpeers/server/flags.h"
#include "testpeers/server/listeners.h"
#include "testpeers/server/session_events.h"
#include "testpeers/server/tun_device.h"
#include "testpeers/tunnel_server.h"

namespace tamrel::testpeers::server {
namespace {

constexpr int kExitFailure = 1;
// A command line that ParseFlags refuses exits 2; a failure to set up the handshaker, device,
// server or listeners goes through ReportFailure and exits 1.
constexpr int kExitUsage = 2;

int ReportFailure(const base::Error& err) {
  std::fprintf(stderr, "tamrel-testserver: %s\n", err.Message().c_str());
  return kExitFailure;
}

// An empty flags.tun picks the in-memory EchoDevice; otherwise the created device is moved into a
// shared_ptr, so both branches give the caller the same type.
base::Result<std::shared_ptr<tun::Device>> OpenDevice(const ServerFlags& flags) {
  if (flags.tun.empty()) return std::make_shared<EchoDevice>();
  auto device = CreateTunDevice(flags.tun);
  if (!device) return base::Fail(device.error());
  return std::shared_ptr<tun::Device>(std::move(*device));
}

int Run(int argc, char** argv) {
  const char* env_psk = std::getenv(pskEnvironmentVariable.data());
  auto flags = ParseFlags(std::vector<std::string_view>(argv + 1, argv + argc),
                          env_psk ? std::optional<std::string_view>(env_psk) : std::nullopt);
  if (!flags) {
    std::fprintf(stderr, "tamrel-testserver: %s (see --help)\n", flags.error().Message().c_str());
    return kExitUsage;
  }
  if (flags->help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Declared ahead of what refers to it: events keeps a reference to log, and the listeners keep
  // references to events and the server, so destruction in reverse order takes the users down
  // first.
  EventLog log(stdout);
  auto handshaker = NewServerHandshaker(flags->psk);
  if (!handshaker) return ReportFailure(handshaker.error());
  SessionEvents events(log, std::move(*handshaker));

  auto device = OpenDevice(*flags);
  if (!device) return ReportFailure(device.error());
  TunnelServerOptions options;
  options.psk = flags->psk;
  options.virtualIP = flags->vip;
  options.device = *device;
  auto server = TunnelServer::Start(std::move(options));
  // Wiped only once the handshaker and the options have taken the key, and ahead of the error
  // check, so a failed start clears the flags' copy too.
  base::Wipe(flags->psk);
  if (!server) return ReportFailure(server.error());
  // Set before the listeners start, since FlushIdentities logs nothing while its server pointer is
  // null.
  events.Watch(server->get());
  if (!flags->tun.empty()) log.Linef("forwarding to {}", (*device)->Name());

  auto listeners = Listeners::Start(*flags, **server, events);
  if (!listeners) return ReportFailure(listeners.error());

  int signal = 0;
  // A signal that came during startup is still pending because it was blocked, so sigwait then
  // returns at once and the program stops in the usual order.
  sigwait(&stopSignals, &signal);
  log.Linef("stopping on {}", signal == SIGINT ? "SIGINT" : "SIGTERM");
  // The server first: it closes the connections it serves, which the
  // listeners' clients ride on.
  (*server)->Stop();
  (*listeners)->Close();
  log.Line("stopped");
  return 0;
}

}  // namespace
}  // namespace tamrel::testpeers::server

int main(int argc, char** argv) { return tamrel::testpeers::server::Run(argc, argv); }
