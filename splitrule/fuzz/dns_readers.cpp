// Feeds arbitrary bytes to the DNS readers, the packet readers beneath them,
// the SERVFAIL writer and the address map: none may read outside its input,
// whatever the pointers, counts and lengths say.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/clock.h"
#include "splitrule/dns_device_servfail.h"
#include "splitrule/dns_map.h"
#include "splitrule/dns_message.h"
#include "splitrule/dns_name.h"
#include "splitrule/packet_read.h"
#include "tun/ip_header.h"

using namespace tamrel;

namespace {

bool Within(std::span<const std::uint8_t> view, std::span<const std::uint8_t> input) {
  return view.data() >= input.data() && view.data() + view.size() <= input.data() + input.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::ManualClock clock;
  static splitrule::DNSMap map(clock);
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto r = splitrule::parseDNSMessage(bytes)) {
    if (r->question.empty()) __builtin_trap();
  }
  if (auto q = splitrule::parseDNSQuery(bytes); q && q->end > size) __builtin_trap();
  if (auto q = splitrule::parseDNSQueryResponse(bytes); q && q->end > size) __builtin_trap();
  // A SERVFAIL answer is the query's header and question, written out in
  // full: it must read back as a response to that question and end there.
  if (auto fail = splitrule::dnsFailResponse(bytes)) {
    auto query = splitrule::parseDNSQuery(bytes);
    auto answer = splitrule::parseDNSQueryResponse(*fail);
    if (!query || !answer || answer->end != fail->size() || answer->name != query->name) __builtin_trap();
  }
  // The message reader's name table must read every name as the plain
  // reader does, in whatever order offsets come.
  splitrule::dnsNameTable table;
  for (std::size_t offset : {size / 2, std::size_t{12}, std::size_t{0}, size / 3, std::size_t{14}}) {
    auto plain = splitrule::dnsReadName(bytes, offset);
    auto cached = table.Read(bytes, offset);
    if (plain.has_value() != cached.has_value()) __builtin_trap();
    if (!plain) continue;
    if (plain->next > size || plain->name.size() > splitrule::dnsMaxNameWireBytes) __builtin_trap();
    if (plain->name != table.Name(cached->id) || plain->next != cached->next) __builtin_trap();
  }
  if (auto payload = splitrule::PacketDNSPayload(bytes); payload && !Within(*payload, bytes)) __builtin_trap();
  if (auto datagram = splitrule::PacketDNSDatagram(bytes); datagram && !Within(datagram->payload, bytes)) {
    __builtin_trap();
  }
  for (tun::IHLCheck check : {tun::IHLCheck::kIgnored, tun::IHLCheck::kMinimum, tun::IHLCheck::kWithinPacket}) {
    auto ip = tun::ReadIPHeader(bytes, check);
    if (!ip) continue;
    static_cast<void>(ip->Source());
    static_cast<void>(ip->Destination());
    static_cast<void>(ip->TotalLenHolds(tun::udpHeaderLen));
    for (tun::UDPBound bound : {tun::UDPBound::kTotalLength, tun::UDPBound::kPacketEnd}) {
      if (auto udp = tun::ReadUDP(*ip, bound); udp && !Within(udp->payload, bytes)) __builtin_trap();
    }
  }
  if (auto udp = splitrule::packetUDPv4(bytes); udp && !Within(udp->payload, bytes)) __builtin_trap();
  static_cast<void>(splitrule::packetL4Dport(bytes));
  static_cast<void>(splitrule::PacketDstIP(bytes));
  map.ObserveDNSMessage(bytes);
  map.ObservePacket(bytes);
  clock.Advance(std::chrono::seconds(1));
  return 0;
}
