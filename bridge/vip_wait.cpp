// The rung's last steps before a session exists: the server's IP
// configuration and, where asked, proof that the carrier carries both ways.
#include <vector>

#include "bridge/session.h"

namespace tamrel::bridge {

namespace {

// Clears the connection's read deadline when the wait ends, however it ends,
// so the next reader does not inherit it.
class ReadDeadlineScope {
 public:
  ReadDeadlineScope(transport::PacketConn& conn, base::SteadyTime deadline, base::Error& set)
      : conn_(conn) {
    set = conn_.SetReadDeadline(deadline);
  }
  ReadDeadlineScope(const ReadDeadlineScope&) = delete;
  ReadDeadlineScope& operator=(const ReadDeadlineScope&) = delete;
  ~ReadDeadlineScope() {
    base::IgnoreError(conn_.SetReadDeadline(transport::kNoDeadline),
                      "only a closed connection refuses, and it has no reader left to mislead");
  }

 private:
  transport::PacketConn& conn_;
};

}  // namespace

std::optional<base::Addr> readVIP(transport::PacketConn& conn, transport::Tunnel& tunnel,
                                  const sessionTiming& timing) {
  base::Error set;
  ReadDeadlineScope deadline(conn, timing.clock->Now() + timing.vipWaitBudget, set);
  if (set) return std::nullopt;
  std::vector<std::uint8_t> buffer(controlReadBufferSize);
  for (;;) {
    auto read = tunnel.ReadPayload(buffer);
    if (!read) return std::nullopt;
    if (read->payload.empty()) continue;  // an echo
    if (auto vip = transport::ParseIPConfig(read->payload)) return vip;
  }
}

base::Result<base::Addr> readVIPOrFail(transport::PacketConn& conn, transport::Tunnel& tunnel, bool probe,
                                       const sessionTiming& timing) {
  const std::optional<base::Addr> vip = readVIP(conn, tunnel, timing);
  if (!vip) return base::Fail(ErrVIPAssignmentMissing);
  if (!probe) return *vip;
  base::Error set;
  ReadDeadlineScope deadline(conn, timing.clock->Now() + timing.rungProbeBudget, set);
  if (set || tunnel.SendHeartbeat() || tunnel.ReadProbeEvidence()) return base::Fail(ErrRungDead);
  return *vip;
}

}  // namespace tamrel::bridge
