#include "bridge/session.h"

#include "base/log.h"
#include "bridge/vip_guard.h"
#include "transport/client.h"
#include "transport/pump_errors.h"

namespace tamrel::bridge {

const base::Error ErrVIPAssignmentMissing = base::NewError("virtual IP assignment missing");
const base::Error ErrRungDead = base::NewError("rung dead: no echo within probe window");
const base::Error ErrNoTunnel = base::NewError("tamrel/bridge: no tunnel");
const base::Error ErrNilDevice = base::NewError("tamrel/bridge: nil device");
const base::Error ErrAlreadyAttached = base::NewError("tamrel/bridge: already attached");
const base::Error ErrNotConnected = base::NewError("tamrel/bridge: bridge is not in connected state");
const base::Error ErrIdentityFieldNUL = base::NewError("tamrel/bridge: identity field contains 0x00");

base::Result<std::shared_ptr<Bridge>> openSession(rungResult rung, std::span<const std::uint8_t> psk,
                                                  const sessionTiming& timing) {
  const std::shared_ptr<transport::PacketConn> conn = rung.carrier.conn;
  auto fail = [&conn](base::Error err) -> base::Result<std::shared_ptr<Bridge>> {
    base::IgnoreError(conn->Close(), "the rung failed already; its error is the one to report");
    return base::Fail(std::move(err));
  };
  auto client = transport::NewClient(psk);
  if (!client) return fail(client.error());
  if (rung.handshakeLimit > std::chrono::nanoseconds::zero()) client->SetHandshakeTimeout(rung.handshakeLimit);
  client->SetTunnelClock(timing.clock);
  auto tunnel = client->Handshake(conn, rung.carrier.remote);
  if (!tunnel) return fail(tunnel.error());
  auto vip = readVIPOrFail(*conn, **tunnel, rung.probe, timing);
  if (!vip) return fail(vip.error());
  std::shared_ptr<Bridge> bridge(new Bridge(std::move(rung.carrier), std::move(*tunnel), std::move(rung.transport),
                                            *vip, std::move(rung.redial), timing));
  bridge->startConnectPhase();
  return bridge;
}

Bridge::Bridge(packetTransport carrier, std::shared_ptr<transport::Tunnel> tunnel, std::string transport,
               base::Addr vip, RedialFunc redial, sessionTiming timing)
    : timing_(std::move(timing)),
      tunnel_(std::move(tunnel)),
      vip_(vip),
      startedAt_(timing_.clock->WallNow()),
      startedSteady_(timing_.clock->Now()),
      done_([this] {
        auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
        closeDone_ = std::move(cancel);
        return ctx;
      }()),
      state_(stateConnected),
      conn_(std::move(carrier.conn)),
      transport_(std::move(transport)),
      remoteEndpoint_(carrier.remote.String()),
      redialTransport_(std::move(redial)) {}

Bridge::~Bridge() {
  base::IgnoreError(Stop(), "Stop always succeeds");
  if (controlReader_.joinable()) controlReader_.join();
  if (heartbeat_.joinable()) heartbeat_.join();
  if (watchdog_.joinable()) watchdog_.join();
  if (hardBound_.joinable()) hardBound_.join();
  if (pumpTask_.joinable()) pumpTask_.join();
  pump_.Join();
}

void Bridge::startConnectPhase() {
  controlReader_ = std::jthread([this] { controlReadLoop(); });
  heartbeat_ = std::jthread([this] { heartbeatLoop(); });
  watchdog_ = std::jthread([this] { rescueWatchdog(); });
  hardBound_ = std::jthread([this] { rescueHardBound(); });
}

base::Error Bridge::Attach(std::shared_ptr<tun::Device> device) {
  if (!device) return ErrNilDevice;
  std::shared_ptr<tun::Device> wrapped;
  {
    std::lock_guard lock(mu_);
    if (dev_) return ErrAlreadyAttached;
    if (state_ != stateConnected) return ErrNotConnected;
    wrapped = wrapVIPGuard(std::move(device), vip_, *timing_.clock);
    dev_ = wrapped;
    state_ = stateRunning;
  }
  stopControlReader();
  flushPending(*wrapped);
  tunnel_->SetSpoofGuard(vip_);
  pumpTask_ = std::jthread([this, wrapped] { pumpTask(wrapped); });
  return {};
}

void Bridge::pumpTask(std::shared_ptr<tun::Device> device) {
  // Each failing direction asks on its own, so both failing at once redial
  // twice: wasteful, but the second only moves a working session again.
  const base::Error err =
      pump_.PumpWithRecovery(std::move(device), tunnel_, [this](const base::Error&) { return redialAndContinue(); });
  if (State() != stateRunning) return;  // stopped meanwhile: the stop closed what the pump ran on
  if (transport::IsPumpClosedError(err)) {
    base::Logf("tamrel/bridge: 数据面泵已停止（设备/连接已关闭）");
    stopWithReason(stateError, "data plane pump stopped: device closed");
    return;
  }
  base::Logf("tamrel/bridge: 数据面泵意外退出：{}", err);
  stopWithReason(stateError, fmt::format("data plane pump exited: {}", err));
}

void Bridge::stopWithReason(std::string_view state, std::string reason) {
  std::call_once(stopOnce_, [&] {
    std::shared_ptr<tun::Device> device;
    std::shared_ptr<transport::PacketConn> conn;
    {
      std::lock_guard lock(mu_);
      state_ = state;
      reason_ = std::move(reason);
      device = dev_;
      conn = conn_;
    }
    closeDone_();
    dns_.closeDNS();
    if (device) base::IgnoreError(device->Close(), "the session is over; a device that fails to close is gone too");
    base::IgnoreError(conn->Close(), "the session is over; closing wakes the tasks still reading");
  });
}

base::Error Bridge::Stop() {
  stopWithReason(stateStopped, "");
  return {};
}

std::string Bridge::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::string Bridge::Reason() const {
  std::lock_guard lock(mu_);
  return reason_;
}

bridge::Stats Bridge::Stats() const {
  std::lock_guard lock(mu_);
  return {.State = state_,
          .Reason = reason_,
          .SessionID = tunnel_->Session().ID(),
          .VirtualIP = vip_,
          .StartedAt = startedAt_,
          .Transport = transport_};
}

std::uint64_t Bridge::BytesIn() const { return tunnel_->BytesIn(); }
std::uint64_t Bridge::BytesOut() const { return tunnel_->BytesOut(); }

std::string Bridge::RemoteEndpoint() const {
  std::lock_guard lock(mu_);
  if (state_ != stateConnected && state_ != stateRunning) return {};
  return remoteEndpoint_;
}

std::string Bridge::ConnectedEntry() const {
  std::lock_guard lock(mu_);
  return entryLabel_;
}

void Bridge::setEntryLabel(std::string label) {
  std::lock_guard lock(mu_);
  entryLabel_ = std::move(label);
}

RedialFunc Bridge::redialFn() const {
  std::lock_guard lock(mu_);
  return redialTransport_;
}

void Bridge::setRedialTransport(RedialFunc redial) {
  std::lock_guard lock(mu_);
  redialTransport_ = std::move(redial);
}

}  // namespace tamrel::bridge
