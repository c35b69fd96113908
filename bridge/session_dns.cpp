#include "bridge/session_dns.h"

#include <utility>

#include "base/context.h"
#include "bridge/session.h"
#include "splitrule/controller.h"
#include "splitrule/dns_policy.h"
#include "transport/conn/resolve.h"
#include "transport/conn/udp.h"

namespace tamrel::bridge {

const base::Error ErrNoActiveDNSSession = base::NewError("bridge has no active DNS session");
const base::Error ErrDNSSessionStopped = base::NewError("bridge DNS session stopped");
const base::Error ErrInvalidSessionDNSPolicy = base::NewError("invalid session DNS policy");

namespace {

void closeUpstream(splitrule::UDPUpstream& upstream) {
  base::IgnoreError(upstream.Close(), "a direct DNS client being let go has nobody to report its close to");
}

}  // namespace

void sessionDNS::initDNSOptions() {
  std::string policy = splitrule::DefaultDNSResolver().PolicyJSON();
  std::lock_guard lock(dnsMu_);
  dnsPolicy_ = std::move(policy);
}

base::Result<std::shared_ptr<splitrule::DNSResolver>> sessionDNS::DNSResolver() {
  std::lock_guard lock(dnsMu_);
  if (!active_()) return base::Fail(ErrNoActiveDNSSession);
  if (dns_) return dns_;

  auto made = splitrule::NewUDPUpstreamWithOptions({.ListenUDP = dnsUpstreamListen, .ResolveUDP = dnsUpstreamResolve});
  if (!made) return base::Fail(made.error());
  std::shared_ptr<splitrule::UDPUpstream> upstream = std::move(*made);
  // Making the socket takes time in which the session may have stopped;
  // its closeDNS has run already and would never close this upstream.
  if (!active_()) {
    closeUpstream(*upstream);
    return base::Fail(ErrDNSSessionStopped);
  }

  auto resolver = std::make_shared<splitrule::DNSResolver>(splitrule::DefaultController(), upstream);
  const std::string policy = dnsPolicy_.empty() ? splitrule::DefaultDNSResolver().PolicyJSON() : dnsPolicy_;
  if (!resolver->SetPolicyJSON(policy)) {
    closeUpstream(*upstream);
    return base::Fail(ErrInvalidSessionDNSPolicy);
  }
  dns_ = resolver;
  dnsUpstream_ = std::move(upstream);
  return resolver;
}

bool sessionDNS::SetDNSPolicy(std::string_view text) {
  const auto parsed = splitrule::ParseDNSPolicyJSON(text);
  if (!parsed) return false;
  std::string canonical = splitrule::FormatDNSPolicyJSON(&*parsed);
  std::lock_guard lock(dnsMu_);
  if (dns_ && !dns_->SetPolicyJSON(canonical)) return false;
  dnsPolicy_ = std::move(canonical);
  return true;
}

void sessionDNS::ResetDNSPolicy() {
  // The built-in policy parses, and a resolver under tunnel-only DNS that
  // refuses it keeps the policy it has, which is what it must do.
  SetDNSPolicy(splitrule::FormatDNSPolicyJSON(nullptr));
}

std::string sessionDNS::DNSPolicyJSON() const {
  std::lock_guard lock(dnsMu_);
  if (dns_) return dns_->PolicyJSON();
  if (!dnsPolicy_.empty()) return dnsPolicy_;
  return splitrule::DefaultDNSResolver().PolicyJSON();
}

bool sessionDNS::RequireTunnelDNS(const std::vector<std::string>& servers) {
  auto resolver = DNSResolver();
  if (!resolver) return false;
  std::lock_guard lock(dnsMu_);
  // The lock was let go after DNSResolver: the session may have stopped, or
  // stopped and forgotten this resolver, in between.
  if (*resolver != dns_ || !active_()) return false;
  if (!(*resolver)->RequireTunnelDNS(servers)) return false;
  if (dnsUpstream_) {
    closeUpstream(*dnsUpstream_);
    dnsUpstream_.reset();
  }
  return true;
}

void sessionDNS::closeDNS() {
  std::shared_ptr<splitrule::DNSResolver> resolver;
  std::shared_ptr<splitrule::UDPUpstream> upstream;
  {
    std::lock_guard lock(dnsMu_);
    if (dnsUpstream_) closeUpstream(*dnsUpstream_);
    resolver = std::exchange(dns_, nullptr);
    upstream = std::exchange(dnsUpstream_, nullptr);
  }
  // The last owner joins the upstream's reader task here, outside the lock.
}

base::Result<std::unique_ptr<transport::PacketConn>> sessionDNS::dnsUpstreamListen(const base::AddrPort& addr) {
  auto conn = transport::ListenUDPWithOptions(addr);
  if (!conn) return base::Fail(conn.error());
  return std::unique_ptr<transport::PacketConn>(std::move(*conn));
}

base::Result<base::AddrPort> sessionDNS::dnsUpstreamResolve(std::string_view address,
                                                            std::chrono::nanoseconds limit) {
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), limit);
  auto resolved = transport::ResolveUDPAddrWithContext(ctx, address);
  cancel();
  return resolved;
}

// The session's public DNS face; the state lives in dns_.

base::Result<std::shared_ptr<splitrule::DNSResolver>> Bridge::DNSResolver() { return dns_.DNSResolver(); }
bool Bridge::SetDNSPolicy(std::string_view text) { return dns_.SetDNSPolicy(text); }
void Bridge::ResetDNSPolicy() { dns_.ResetDNSPolicy(); }
std::string Bridge::DNSPolicyJSON() const { return dns_.DNSPolicyJSON(); }
bool Bridge::RequireTunnelDNS(const std::vector<std::string>& servers) { return dns_.RequireTunnelDNS(servers); }
void Bridge::initDNSOptions() { dns_.initDNSOptions(); }

}  // namespace tamrel::bridge
