#include "testpeers/server/echo_device.h"

#include <algorithm>

#include "platform/testsupport/icmp.h"
#include "tun/errors.h"

namespace tamrel::testpeers::server {

namespace icmp = platform::testsupport;

namespace {

// The More Fragments flag and the fragment offset of the IPv4 header.
constexpr std::uint16_t kFragmentBits = 0x3FFF;

const base::Error ErrReplyTooLong = base::NewError("tamrel/testserver: echo reply longer than the read buffer");

}  // namespace

std::optional<tun::Packet> EchoReplyTo(std::span<const std::uint8_t> packet) {
  if (icmp::IcmpType(packet) != icmp::kIcmpEchoRequest) return std::nullopt;
  const std::size_t total = (std::size_t{packet[2]} << 8) | packet[3];
  const std::uint16_t fragment = static_cast<std::uint16_t>((packet[6] << 8) | packet[7]);
  // A fragment's or a padded packet's checksum covers other bytes than these.
  if (total != packet.size() || (fragment & kFragmentBits) != 0) return std::nullopt;
  return icmp::Reflect(packet, icmp::kIcmpEchoReply);
}

base::Result<std::size_t> EchoDevice::Read(std::span<std::uint8_t> buffer) {
  std::optional<tun::Packet> reply = replies_.Pop(closed_.get_token());
  if (!reply) return base::Fail(tun::ErrFileClosed);
  if (reply->size() > buffer.size()) return base::Fail(ErrReplyTooLong);
  std::copy(reply->begin(), reply->end(), buffer.begin());
  return reply->size();
}

base::Result<std::size_t> EchoDevice::Write(std::span<const std::uint8_t> packet) {
  if (closed_.stop_requested()) return base::Fail(tun::ErrFileClosed);
  if (auto reply = EchoReplyTo(packet)) {
    if (!replies_.Push(std::move(*reply), closed_.get_token())) return base::Fail(tun::ErrFileClosed);
  }
  return packet.size();
}

base::Error EchoDevice::Close() {
  closed_.request_stop();
  return {};
}

}  // namespace tamrel::testpeers::server
