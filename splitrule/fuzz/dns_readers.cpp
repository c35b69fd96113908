// Feeds arbitrary bytes to the DNS readers and the address map: none may read
// outside its input, whatever the pointers, counts and lengths say.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/clock.h"
#include "splitrule/dns_map.h"
#include "splitrule/dns_message.h"

using namespace tamrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::ManualClock clock;
  static splitrule::DNSMap map(clock);
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto r = splitrule::parseDNSMessage(bytes)) {
    if (r->question.empty()) __builtin_trap();
  }
  if (auto q = splitrule::parseDNSQuery(bytes); q && q->end > size) __builtin_trap();
  if (auto q = splitrule::parseDNSQueryResponse(bytes); q && q->end > size) __builtin_trap();
  for (std::size_t offset : {std::size_t{0}, std::size_t{12}, size / 2}) {
    if (auto n = splitrule::dnsReadName(bytes, offset)) {
      if (n->next > size || n->name.size() > splitrule::dnsMaxNameWireBytes) __builtin_trap();
    }
  }
  if (auto payload = splitrule::PacketDNSPayload(bytes)) {
    if (payload->data() < data || payload->data() + payload->size() > data + size) __builtin_trap();
  }
  map.ObserveDNSMessage(bytes);
  map.ObservePacket(bytes);
  clock.Advance(std::chrono::seconds(1));
  return 0;
}
