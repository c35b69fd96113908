#include "splitrule/dns_device_servfail.h"

#include "base/bytes.h"
#include "splitrule/dns_message.h"
#include "splitrule/dns_name.h"

namespace tamrel::splitrule {

std::optional<std::vector<std::uint8_t>> dnsFailResponse(std::span<const std::uint8_t> query) {
  auto q = parseDNSQuery(query);
  if (!q) return std::nullopt;
  std::vector<std::uint8_t> answer(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(dnsHeaderLen));
  // The question name may point into the records the answer leaves out, so
  // it is written out in full.
  if (!appendDNSNameUncompressed(query, dnsHeaderLen, answer)) return std::nullopt;
  answer.insert(answer.end(), query.begin() + static_cast<std::ptrdiff_t>(q->end - dnsQuestionFixedLen),
                query.begin() + static_cast<std::ptrdiff_t>(q->end));
  base::PutUint16(answer.data() + 2, dnsServfailFlags);
  // The answer carries exactly the one question it copied, whatever the
  // query counted.
  base::PutUint16(answer.data() + 4, 1);
  for (std::size_t offset = 6; offset < dnsHeaderLen; offset += 2) base::PutUint16(answer.data() + offset, 0);
  return answer;
}

}  // namespace tamrel::splitrule
