// A DNS test server on a loopback address: every query goes to a handler that
// says which datagrams to send back, from the server's port or from a second
// port of the same address.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/netip.h"
#include "splitrule/dns_message.h"
#include "splitrule/tests/dns_wire.h"
#include "transport/conn/udp.h"

namespace tamrel::splitrule::testnet {

using testwire::Bytes;

struct Reply {
  Bytes bytes;
  base::AddrPort to;
  bool fromOtherPort = false;
};

class DNSTestServer {
 public:
  using Handler = std::function<std::vector<Reply>(const Bytes& query, const base::AddrPort& from)>;

  // Listens on at; ok() is false when that failed.
  DNSTestServer(base::AddrPort at, Handler handler) : handler_(std::move(handler)) {
    auto main = transport::ListenUDP(at);
    auto other = transport::ListenUDP(base::AddrPort(at.Address(), 0));
    if (!main || !other) return;
    main_ = std::move(*main);
    other_ = std::move(*other);
    thread_ = std::jthread([this] { Serve(); });
  }
  ~DNSTestServer() {
    if (main_) base::IgnoreError(main_->Close(), "the server's last act; it ends its reader");
    if (other_) base::IgnoreError(other_->Close(), "the server's last act");
  }

  bool ok() const { return main_ != nullptr; }
  std::vector<Bytes> Queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }
  std::vector<base::AddrPort> Senders() {
    std::lock_guard lock(mu_);
    return senders_;
  }

 private:
  void Serve() {
    std::vector<std::uint8_t> buf(65535);
    for (;;) {
      auto got = main_->ReadFrom(buf);
      if (!got) return;
      Bytes query(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got->n));
      {
        std::lock_guard lock(mu_);
        queries_.push_back(query);
        senders_.push_back(got->from);
      }
      for (const Reply& r : handler_(query, got->from)) {
        base::IgnoreError((r.fromOtherPort ? other_ : main_)->WriteTo(r.bytes, r.to),
                          "a reply that cannot leave shows in the test as an exchange without answer");
      }
    }
  }

  Handler handler_;
  std::unique_ptr<transport::UDPConn> main_, other_;
  std::mutex mu_;
  std::vector<Bytes> queries_;
  std::vector<base::AddrPort> senders_;
  std::jthread thread_;  // last: joins before the sockets go
};

// The answer a server gives: the query's ID and first question, one A record.
inline Bytes AnswerA(const Bytes& query, std::array<std::uint8_t, 4> ip, std::uint32_t ttl = 60) {
  auto q = parseDNSQuery(query);
  if (!q) return {};
  testwire::Msg m;
  m.u16(base::Uint16(query.data())).u16(testwire::kFlagsResponse).u16(1).u16(1).u16(0).u16(0);
  m.raw(Bytes(query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(q->end)));
  m.ptr(12).rr(dnsTypeA, dnsClassIN, ttl, Bytes(ip.begin(), ip.end()));
  return m;
}

}  // namespace tamrel::splitrule::testnet
