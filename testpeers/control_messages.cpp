#include "testpeers/control_messages.h"

#include <algorithm>
#include <array>

#include "transport/pump.h"

namespace tamrel::testpeers {

namespace {

constexpr std::uint8_t kFieldEnd = 0x00;

}  // namespace

base::Bytes IPConfigMessage(const base::Addr& vip) {
  const std::array<std::uint8_t, 4> octets = vip.As4();
  base::Bytes message(transport::ipConfigMessageLen);
  message[0] = transport::ipConfigMessageType;
  std::copy(octets.begin(), octets.end(), message.begin() + 1);
  return message;
}

std::optional<IdentityMessage> ParseIdentityMessage(transport::ConstBytes payload) {
  if (payload.empty() || payload[0] != identityMessageType) return std::nullopt;
  IdentityMessage message;
  message.raw.assign(payload.begin(), payload.end());
  std::string* const fields[] = {&message.userId, &message.userName, &message.clientType, &message.leaseRef};
  auto at = payload.begin() + 1;
  int separators = 0;
  for (std::string* field : fields) {
    // The lease reference is the last field and runs to the end.
    auto end = field == &message.leaseRef ? payload.end() : std::find(at, payload.end(), kFieldEnd);
    field->assign(at, end);
    if (end == payload.end()) break;
    ++separators;
    at = end + 1;
  }
  // A lease reference, when there is one, is never empty: a client with none
  // ends the message after the client type.
  message.wellFormed = separators == 2 || (separators == 3 && !message.leaseRef.empty());
  return message;
}

}  // namespace tamrel::testpeers
