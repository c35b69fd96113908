// The DNS queries the system recently sent through the split filter. An
// answer from the tunnel teaches the DNS map only when it answers one of
// them: same server address, port 53, client address and port, message ID
// and question name. Without this, anyone able to put one datagram into the
// tunnel could bind a name to an address of their choosing and steer the
// system's traffic for it outside the tunnel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "base/netip.h"
#include "base/clock.h"
#include "splitrule/packet_read.h"

namespace tamrel::splitrule {

// How long a sent query waits for its answer.
inline constexpr std::chrono::seconds filterQueryTTL{10};
// Most queries remembered; beyond it the one that would expire first goes.
inline constexpr std::size_t filterQueryMax = 1024;

// Times are the caller's, read at most once per packet from one clock.
class recentDNSQueries {
 public:
  // Remembers packet when it is a UDP DNS query to port 53 (IPv4 or IPv6);
  // only then is the time read.
  void Remember(PacketBytes packet, base::LazyNow& now);
  // Whether packet is a UDP answer from port 53 to a remembered query; the
  // query is then forgotten, so one query teaches at most one answer.
  bool TakeAnswer(PacketBytes packet, base::SteadyTime now);

 private:
  struct Key {
    base::Addr client;
    base::Addr server;
    std::uint16_t clientPort = 0;
    std::uint16_t id = 0;
    std::string qname;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };

  void purgeLocked(base::SteadyTime now);

  std::mutex mu_;
  std::unordered_map<Key, base::SteadyTime, KeyHash> queries_;  // → expiry
};

}  // namespace tamrel::splitrule
