// The in-tunnel control messages as the test tunnel server sees them: the IP
// configuration it assigns a client's virtual IP with, and the identity
// message a client reports its user with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/encoding.h"
#include "base/netip.h"
#include "transport/conn/conn.h"

namespace tamrel::testpeers {

// The IP configuration message that assigns vip (IPv4).
base::Bytes IPConfigMessage(const base::Addr& vip);

// The type byte an identity message begins with; no IPv4 packet does.
inline constexpr std::uint8_t identityMessageType = 0x02;

// An identity message a client sent: its fields, split at the first three
// 0x00 bytes after the type (the lease reference keeps any further ones),
// and the payload as it came, so that tests can check the exact bytes.
struct IdentityMessage {
  std::uint64_t sessionId = 0;  // of the session whose frame carried it
  std::string userId;
  std::string userName;
  std::string clientType;
  std::string leaseRef;  // empty when the client sent none
  // False when the payload lacks one of the three fields every identity
  // carries (the fields are then what there was) or ends in an empty lease
  // reference after its separator.
  bool wellFormed = false;
  base::Bytes raw;
};

// The identity message in payload (the session ID left 0); none for a
// payload that does not begin with identityMessageType.
std::optional<IdentityMessage> ParseIdentityMessage(transport::ConstBytes payload);

}  // namespace tamrel::testpeers
