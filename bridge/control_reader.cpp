// The session's reader from its start until Attach: it keeps the first
// payloads for the device to come and hands the tunnel over to the pump.
#include <vector>

#include "base/log.h"
#include "bridge/session.h"

namespace tamrel::bridge {

void Bridge::controlReadLoop() {
  std::vector<std::uint8_t> buffer(controlReadBufferSize);
  for (;;) {
    const std::uint64_t generation = tunnel_->RebindGen();
    auto read = tunnel_->ReadPayload(buffer);
    if (!read) {
      if (handoff_.load()) return;
      const std::string state = State();
      if (state != stateConnected && state != stateRunning) return;
      if (tunnel_->RebindGen() != generation) continue;  // another task moved the session to a new carrier
      if (redialAndContinue(read.error())) continue;
      base::Logf("tamrel/bridge: Connect 期入站读取失败：{}", read.error());
      stopWithReason(stateError, fmt::format("data connection read failed: {}", read.error()));
      return;
    }
    // Echoes need nothing, and the server's repeated configurations are not
    // IP packets: neither may reach the adapter.
    if (read->payload.empty() || transport::ParseIPConfig(read->payload)) continue;
    std::lock_guard lock(mu_);
    if (pending_.size() < controlPendingMax) pending_.push_back(std::move(read->payload));
  }
}

void Bridge::stopControlReader() {
  if (!controlReader_.joinable()) return;
  std::shared_ptr<transport::PacketConn> conn;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
  }
  handoff_.store(true);
  // A deadline already passed fails the reader's current read at once. The
  // real clock, as the connection's deadlines are real steady times.
  base::IgnoreError(conn->SetReadDeadline(base::RealClock().Now()),
                    "only a closed connection refuses, and its reader has ended already");
  controlReader_.join();
  base::IgnoreError(conn->SetReadDeadline(transport::kNoDeadline),
                    "only a closed connection refuses, and then the pump ends at once anyway");
}

void Bridge::flushPending(tun::Device& device) {
  std::vector<base::Bytes> pending;
  {
    std::lock_guard lock(mu_);
    pending.swap(pending_);
  }
  for (const base::Bytes& payload : pending) {
    if (!device.Write(payload)) return;  // the rest is dropped; the pump carries what comes next
  }
}

}  // namespace tamrel::bridge
