// The DNS of one tunnel session, apart from the process's: the policy the
// lease delivers for this session, and a resolver of its own, made on first
// demand with a direct DNS client that is closed once DNS must stay inside
// the tunnel and when the session ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/netip.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/udp_upstream.h"
#include "transport/conn/conn.h"

namespace tamrel::bridge {

extern const base::Error ErrNoActiveDNSSession;      // "bridge has no active DNS session"
extern const base::Error ErrDNSSessionStopped;       // "bridge DNS session stopped"
extern const base::Error ErrInvalidSessionDNSPolicy;  // "invalid session DNS policy"

class sessionDNS {
 public:
  // Whether the session is up ("connected" or "running"). It may take the
  // session's own lock: that lock always comes after this one's.
  using ActiveFunc = std::function<bool()>;

  explicit sessionDNS(ActiveFunc active) : active_(std::move(active)) {}
  sessionDNS(const sessionDNS&) = delete;
  sessionDNS& operator=(const sessionDNS&) = delete;

  // The session's policy starts as the process-wide one is now.
  void initDNSOptions();
  // The session resolver, made with its direct upstream on the first call
  // while the session is up; the same one afterwards.
  base::Result<std::shared_ptr<splitrule::DNSResolver>> DNSResolver();
  // False, with the policy in force kept, for text that does not parse or
  // that the session resolver refuses. Before the resolver exists the
  // accepted text waits for it.
  bool SetDNSPolicy(std::string_view text);
  // Back to the built-in policy.
  void ResetDNSPolicy();
  std::string DNSPolicyJSON() const;
  // Switches the session resolver to tunnel-only DNS and closes its direct
  // upstream; false, with the upstream left open, when that is refused.
  bool RequireTunnelDNS(const std::vector<std::string>& servers);
  // Closes the direct upstream and forgets the resolver; the policy text stays.
  void closeDNS();

  // The socket maker and address resolver the direct upstream is given.
  static base::Result<std::unique_ptr<transport::PacketConn>> dnsUpstreamListen(const base::AddrPort& addr);
  static base::Result<base::AddrPort> dnsUpstreamResolve(std::string_view address, std::chrono::nanoseconds limit);

 private:
  const ActiveFunc active_;
  // Held through the whole making of the resolver, its socket included.
  mutable std::mutex dnsMu_;
  std::shared_ptr<splitrule::DNSResolver> dns_;
  std::shared_ptr<splitrule::UDPUpstream> dnsUpstream_;
  std::string dnsPolicy_;  // canonical JSON text
};

}  // namespace tamrel::bridge
