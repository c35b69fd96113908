// The packet device of a server without a TUN device: it answers every IPv4
// ICMP echo request written to it, to whatever address, with the echo reply
// read back from it, and drops everything else, so a client can ping through
// the tunnel with no network behind the server.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "tun/device.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::testpeers::server {

// The echo reply to packet, if it is an unfragmented IPv4 ICMP echo request
// with a plain 20-byte header whose length field matches its size.
std::optional<tun::Packet> EchoReplyTo(std::span<const std::uint8_t> packet);

class EchoDevice final : public tun::Device {
 public:
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  // Takes any packet; only echo requests come back.
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  std::string Name() const override { return "echo"; }
  base::Error Close() override;

 private:
  tun::PacketQueue replies_;
  std::stop_source closed_;
};

}  // namespace tamrel::testpeers::server
