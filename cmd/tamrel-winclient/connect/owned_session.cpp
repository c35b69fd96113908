// The owned session's set-up, in the order that keeps every network change
// recorded before it is made, and the reading of how it ended.
#include "cmd/tamrel-winclient/connect/owned_session.h"

#include <unistd.h>

#include "base/netip.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/connect/bridge_exit.h"
#include "cmd/tamrel-winclient/connect/owned_session_run.h"
#include "cmd/tamrel-winclient/connect/process_values.h"
#include "cmd/tamrel-winclient/connect/session_step_hook.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/session/connect_failures.h"
#include "cmd/tamrel-winclient/session/lease_protection.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/session/win_bridge_failure.h"
#include "cmd/tamrel-winclient/winnet/exempt_routes.h"
#include "cmd/tamrel-winclient/winnet/network_identity.h"
#include "cmd/tamrel-winclient/winnet/owned_route.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "cmd/tamrel-winclient/winnet/release.h"
#include "cmd/tamrel-winclient/winnet/route_plan.h"
#include "cmd/tamrel-winclient/winnet/session_glue.h"
#include "cmd/tamrel-winclient/winnet/stop_request.h"
#include "splitrule/controller.h"
#include "splitrule/dns_policy.h"

namespace tamrel::winclient {

namespace {

// The GUI sink's report of a bridge that stopped or failed under it.
constexpr std::string_view bridgeExitedPrefix = "tamrel/winclient: 桥接已退出: ";

// Runs its function on every way out of a scope, exceptions included.
template <typename F>
class onExit {
 public:
  explicit onExit(F f) : f_(std::move(f)) {}
  // f_ must not throw: destructors are noexcept by default, so an exception leaving here would
  // terminate the process.
  ~onExit() { f_(); }
  onExit(const onExit&) = delete;
  onExit& operator=(const onExit&) = delete;

 private:
  F f_;
};

}  // namespace

// Members are initialised in the order the header declares them, so in is filled first and the
// later initialisers read the member, not the moved-from parameter. The adapter is moved out of in
// here; from then on only the adapter member may be used.
ownedWinSessionRun::ownedWinSessionRun(ownedSessionInputs inputs, const ownedSessionTuning& tuning)
    : in(std::move(inputs)),
      tuning(tuning),
      routes(in.config.Routes.value_or(std::vector<std::string>{})),
      takesDefault(hasDefaultTakeover(routes)),
      adapter(std::make_shared<wintun::Adapter>(std::move(in.adapter))),
      policy(*in.bridge),
      ticker(tuning.tick) {}

// Copies the shared pointers as they are at the time of the call, so it may be called only after
// prepare has created device. The braced list is evaluated left to right: the bridge stops before
// the device and the adapter close, and an error returned by one step does not keep the next from
// running.
winReleaseOperation ownedWinSessionRun::releaseOperation() {
  return [bridge = in.bridge, device = device, adapter = adapter] {
    return base::Join({bridge->Stop(), device->Close(), adapter->Close()});
  };
}

base::Error ownedWinSessionRun::prepare() {
  auto releaseWith = [this](base::Error cause) {
    base::IgnoreError(boundedRelease(releaseOperation(), tuning.cleanup.stepBudget),
                      "nothing of the network was changed; the cause is what the attempt reports");
    return cause;
  };

  if (in.diagnostic.enabled()) counts = std::make_shared<winDataPlaneCounters>();
  device = std::make_shared<ownedWinDevice>(std::shared_ptr<tun::Device>(std::move(in.session)), adapter->Name(),
                                            counts);

  auto taken = adapterRecoverySnapshotByLUID(adapter->LUID());
  if (!taken) return releaseWith(taken.error());
  snapshot = *taken;
  in.diagnostic.markConnect(milestoneAdapterSnapshotReady);
  // A snapshot name that is empty or only blanks gives way to the open adapter's own name; any
  // other is used untrimmed.
  const std::string adapterName = base::TrimSpace(snapshot.Name).empty() ? adapter->Name() : snapshot.Name;

  const int pid = static_cast<int>(getpid());
  auto created = processCreated(pid);
  if (!created) return releaseWith(created.error());
  auto token = newOwnerToken();
  if (!token) return releaseWith(token.error());
  // The route metric is derived from the owner token, so the token has to exist first.
  auto sessionMetric = sessionRouteMetric(*token);
  if (!sessionMetric) return releaseWith(sessionMetric.error());
  metric = *sessionMetric;

  rt.dir = winStateDir();
  rt.ops = tuning.ops ? tuning.ops(defaultWinRuntimeOps()) : defaultWinRuntimeOps();
  // Wrapped after the tuning hook has run, so a createRoutes the hook replaced gets the batch
  // steps too.
  rt.ops.createRoutes = withRouteBatchSteps(std::move(rt.ops.createRoutes));
  rt.timings = tuning.cleanup;
  const base::WallTime now = base::RealClock().WallNow();
  WinRunState& st = rt.st;
  st.PID = pid;
  // The name the process list gives, so that a later owner check compares
  // like with like.
  st.Exe = processImageName(pid);
  // A PID can be reused once its process has ended; the creation time tells this process from a
  // later one with the same number.
  st.ProcessCreated = *created;
  st.OwnerToken = *token;
  st.StartedAt = now;
  st.UpdatedAt = now;
  st.Server = in.config.Server;
  st.Adapter = adapterName;
  st.AdapterIndex = snapshot.Index;
  st.AdapterGUID = snapshot.GUID;
  st.AddressCIDR = in.addressCIDR;
  // A configured MTU of 0 means unset and is recorded as 1151, while 1400 stays 1400.
  st.MTU = in.config.MTU != 0 ? in.config.MTU : ownedSessionDefaultMTU;
  st.DNSServers = in.config.DNS;
  // The DNS settings from before the run, which is why the snapshot is taken ahead of any set-up
  // command.
  st.DNSWasStatic = snapshot.DNSWasStatic;
  st.DNSOriginal = snapshot.DNSOriginal;
  st.DNSPreimageVerified = true;
  st.PinNetwork = in.physical;
  st.State = "starting";
  st.LeaseRef = in.leaseRef;

  // With a shared state path the record carries the lease reference in its protected form only. If
  // protecting it fails, the attempt ends before anything is saved. in.leaseRef keeps the plain
  // value, which the identity report still needs.
  if (sharedWinStatePath(winRunStatePath(rt.dir)) && !in.leaseRef.empty()) {
    auto protectedRef = protectWinLease(st.OwnerToken, in.leaseRef);
    if (!protectedRef) return releaseWith(protectedRef.error());
    st.LeaseRefDPAPIV1 = std::move(*protectedRef);
    st.LeaseRef.clear();
  }

  rt.stopRequested = [this] { return stopRequested(); };
  return {};
}

// A waiting signal is taken out of its slot by this check, so the caller must act on true: the
// next call may not see that signal again. A stop-file check that fails counts as no request.
bool ownedWinSessionRun::stopRequested() {
  if (signalWaiting()) return true;
  auto requested = winFileStopRequested(rt.dir, rt.st.OwnerToken, in.sink.serviceOwned());
  return requested && *requested;
}

base::Error ownedWinSessionRun::identityCheck() {
  if (in.physical == networkIdentity{}) return {};
  auto now = rt.ops.network();
  // A failed probe is kept apart from a changed network: it gives errNetworkProbe with the cause
  // joined on, not errNetworkChanged.
  if (!now) return base::Join({errNetworkProbe, now.error()}, ": ");
  if (*now != in.physical) return errNetworkChanged;
  return {};
}

base::Error ownedWinSessionRun::budgetCheck() const {
  return in.budget.expired() ? failConnectTimeout().AsError() : base::Error();
}

base::Error ownedWinSessionRun::bridgeCheck(const bridge::Stats& stats) {
  // Looked at first, so a bridge that has ended is reported as such even when its endpoint no
  // longer matches the pinned server either.
  if (base::Error exited = winBridgeExit(stats)) return exited;
  if (winEndpointNeedsNewPin(routes, rt.st.PinServer, in.bridge->RemoteEndpoint())) return errWinEndpointPinChanged;
  return {};
}

base::Error ownedWinSessionRun::attach(std::shared_ptr<tun::Device> stack) {
  if (counts) {
    // Over gets a copy of stack, so when it returns null the plain stack is still there to attach
    // below. unpackObserved is set only with the wrapper in place, which tells a zero in
    // unpackedBytes from nobody counting.
    if (auto observed = winDownlinkObservation::Over(stack, counts)) {
      counts->unpackObserved.store(true);
      return in.bridge->Attach(std::move(observed));
    }
  }
  return in.bridge->Attach(std::move(stack));
}

void ownedWinSessionRun::installApplier() {
  splitrule::RouteApplier sync = exemptRouteApplier(exemptRouteSession{
      .runtime = rt,
      .routeSyncLock = routeSync->lock,
      .teardownBegan = routeSync->closed,
      .holder = policy,
      .dnsLockTargets = dnsLockTargets,
      .tunnelRoutes = routes,
      .metric = metric,
  });
  // keep is not read; it makes each copy of the applier hold the winRouteSync whose lock sync
  // uses.
  applier = [keep = routeSync, sync = std::move(sync)] { return sync(); };
  splitrule::DefaultController().SetRouteApplier(applier);
}

void ownedWinSessionRun::removeApplier() {
  // The applier is unregistered first, so the controller hands out no new calls, and only then is
  // the mark set. Setting it under the lock means a sync holding that lock finishes first, and one
  // that gets the lock later finds closed already true.
  splitrule::DefaultController().SetRouteApplier({});
  std::lock_guard lock(routeSync->lock);
  routeSync->closed.store(true);
}

base::Error ownedWinSessionRun::configureAndRun() {
  if (base::Error err = rt.ops.save(rt.dir, rt.st)) return err;
  sessionStepDone(sessionStepStartingSaved);
  if (base::Error err = identityCheck()) return err;

  // Address, MTU and DNS only: the routes and the pin are the route plan's.
  wintun::TunnelConfig adapterSetup;
  adapterSetup.AdapterName = rt.st.Adapter;
  adapterSetup.AddressCIDR = in.addressCIDR;
  adapterSetup.DNS = in.config.DNS;
  // Taken from the record, not the configuration, so the adapter gets the same value that was
  // saved, the default for 0 included.
  adapterSetup.MTU = static_cast<int>(rt.st.MTU);
  auto commands = wintun::BuildSetupCommands(adapterSetup);
  if (!commands) return commands.error();
  // The DNS commands are held back until the routes are planned and, for a default takeover, the
  // exemption routes are applied.
  const auto [addressCommands, dnsCommands] = partitionDNSCommands(*commands);

  for (const wintun::SetupCommand& command : addressCommands) {
    // Checked before each command, so a stop between two of them leaves only the finished ones to
    // undo. The empty error marks a wanted end, not a failure; runAndRestore still goes through
    // teardown.
    if (signalWaiting()) return {};
    if (base::Error err = budgetCheck()) return err;
    if (base::Error err = identityCheck()) return err;
    if (base::Error err = rt.ops.setup(command)) return err;
    sessionStepDone(sessionStepAddressCommand);
  }
  in.diagnostic.markConnect(milestoneIPMTUApplied);

  auto sessionResolver = in.bridge->DNSResolver();
  if (!sessionResolver) return base::Wrap(sessionResolver.error(), "create session DNS resolver");
  resolver = *sessionResolver;
  // Stays without a value unless the resolver is tunnel-only. It must be settled before the route
  // plan and the applier below, as both are given it.
  if (resolver->TunnelDNSOnly()) dnsLockTargets = splitrule::TunnelDNSServers(in.config.DNS, in.bridge->DNSPolicyJSON());
  if (base::Error err = planWinSessionRoutes(rt, winRoutePlanInputs{
                                                     .routes = routes,
                                                     .remoteEndpoint = in.bridge->RemoteEndpoint(),
                                                     .addressCIDR = in.addressCIDR,
                                                     .adapterIndex = snapshot.Index,
                                                     .dnsLockTargets = dnsLockTargets,
                                                     .budget = in.budget,
                                                 })) {
    return err;
  }

  installApplier();
  // Guards run in reverse order of declaration: tasksGuard further down ends the tasks first, then
  // this one removes the applier. Both are done before runAndRestore calls teardown, on an early
  // return or an exception as well.
  onExit applierGuard([this] { removeApplier(); });

  std::vector<base::Addr> localAddrs;
  // An address that does not parse or is not valid is left out without an error, so the list can
  // hold none, one or two entries.
  if (auto tunnel = base::ParsePrefix(in.addressCIDR)) localAddrs.push_back(tunnel->Address());
  if (base::Addr vip = in.bridge->Stats().VirtualIP; vip.IsValid()) localAddrs.push_back(vip);
  splitrule::DefaultController().SetLocalAddrs(localAddrs);

  if (takesDefault) {
    // Called directly here, so that a failure to apply the exemption routes ends the set-up before
    // DNS is touched.
    if (base::Error err = applier()) return err;
    sessionStepDone(sessionStepExemptRoutesApplied);
  }
  in.diagnostic.markConnect(milestoneRoutesApplied);

  for (const wintun::SetupCommand& command : dnsCommands) {
    if (signalWaiting()) return {};
    if (base::Error err = budgetCheck()) return err;
    {
      // The route gate may be syncing exemption routes into the record.
      std::lock_guard lock(routeSync->lock);
      // Saved before the command runs: if the process dies in between, the record names a change
      // that may not have happened, whereas the other order could leave changed DNS that no record
      // mentions. The lock covers the record only and is released before the command, so a route
      // sync need not wait for it.
      rt.st.DNSChanged = true;
      if (base::Error err = rt.ops.save(rt.dir, rt.st)) return err;
    }
    sessionStepDone(sessionStepDNSChangedSaved);
    if (base::Error err = rt.ops.setup(command)) return err;
    sessionStepDone(sessionStepDNSCommand);
  }

  if (base::Error err = in.machine.Configured()) return err;
  in.diagnostic.markConnect(milestoneNetworkConfigured);
  // The commands above take time, so network, budget and bridge are checked once more before the
  // data plane is attached.
  if (base::Error err = identityCheck()) return err;
  if (base::Error err = budgetCheck()) return err;
  if (base::Error err = bridgeCheck(in.bridge->Stats())) return err;

  if (base::Error err = attachSessionDataPlane([this](std::shared_ptr<tun::Device> stack) { return attach(stack); },
                                               device, resolver)) {
    return err;
  }
  in.diagnostic.markConnect(milestonePumpAttached);
  if (base::Error err = in.machine.Running()) return err;

  if (base::Error err = publish(true)) return err;
  sessionStepDone(sessionStepRunningPublished);

  base::Error reported = reportWinSessionIdentity(
      [this](std::string_view userID, std::string_view userName, std::string_view clientType,
             std::string_view leaseRef) {
        return in.bridge->ReportIdentityWithLease(userID, userName, clientType, leaseRef);
      },
      in.config, in.leaseRef, in.deviceRef);
  // A failed first report is only logged and does not end the run.
  if (reported) logf("tamrel/winclient: 首次身份上报失败（由桥随心跳重发）");

  startTasks();
  onExit tasksGuard([this] { endTasks(); });

  in.sink.Connected(bridgeInfo(sessionSnapshot(*in.bridge), &in.machine, in.addressCIDR));
  base::Error ended = in.sink.Wait(*in.bridge, failures, in.signals);
  in.sink.Disconnecting();

  if (!ended) {
    if (base::Error err = in.machine.Stopped()) return err;
    in.sink.StageLine(in.machine.Stage());
    return {};
  }
  // The sink reports a bridge exit as text, so it is recognised by its prefix and replaced by the
  // error read from the bridge's stats, or by errWinMonitor when those show no exit. The prefix
  // has to match the sink's wording; otherwise the sink's own error is returned unchanged.
  if (ended.Message().starts_with(bridgeExitedPrefix)) {
    base::Error exited = winBridgeExit(in.bridge->Stats());
    return exited ? exited : errWinMonitor;
  }
  return ended;
}

base::Error ownedWinSessionRun::runAndRestore() {
  base::Error err;
  try {
    err = configureAndRun();
  } catch (...) {
    // Turning the exception into an error lets teardown below run for it too. By then unwinding
    // has already run both guards, if they were set up.
    err = base::NewError("session runtime panic; restoring owned network");
  }
  // Both tasks are joined by now.
  if (base::As<winBridgeFailure>(err) != nullptr && base::Is(monitorNetworkErr, errNetworkChanged)) {
    // The bridge failure alone would hide that the monitor also saw the network change, so both
    // are reported.
    err = base::Join({err, monitorNetworkErr}, "; ");
  }
  return teardown(std::move(err));
}

base::Error runOwnedWinSession(ownedSessionInputs inputs, const ownedSessionTuning& tuning) {
  ownedWinSessionRun run(std::move(inputs), tuning);
  // No teardown on this path: prepare has already released bridge, device and adapter, and no
  // network setting was changed.
  if (base::Error err = run.prepare()) return err;
  return run.runAndRestore();
}

base::Error runOwnedWinSession(ownedSessionInputs inputs) { return runOwnedWinSession(std::move(inputs), {}); }

}  // namespace tamrel::winclient
