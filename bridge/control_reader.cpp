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
      if (redialAndContinue()) continue;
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
  {
    // Under mu, so that a redial moving the session meanwhile either comes
    // before (and this deadline lands on its connection) or after (and it
    // sets the deadline on its connection itself).
    std::lock_guard lock(mu_);
    handoff_.store(true);
    // A deadline already passed fails the reader's current read at once. The
    // real clock, as the connection's deadlines are real steady times.
    base::IgnoreError(conn_->SetReadDeadline(base::RealClock().Now()),
                      "only a closed connection refuses, and its reader has ended already");
  }
  controlReader_.join();
  std::lock_guard lock(mu_);
  readerHandedOver_ = true;
  base::IgnoreError(conn_->SetReadDeadline(transport::kNoDeadline),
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
