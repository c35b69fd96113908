// The in-memory device's answers: a reply for an echo request that can be
// reflected as it is, nothing for any other packet.
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testsupport/icmp.h"
#include "testpeers/server/echo_device.h"
#include "tun/errors.h"

namespace tamrel::testpeers::server {
namespace {

namespace icmp = platform::testsupport;

const icmp::IPv4 kFrom = {10, 66, 0, 2};
const icmp::IPv4 kTo = {192, 0, 2, 7};

tun::Packet Request() { return icmp::EchoRequest(kFrom, kTo, 9); }

TEST(EchoReplyToTest, AnswersOnlyWholePlainEchoRequests) {
  struct Case {
    const char* name;
    tun::Packet packet;
    bool answered;
  };
  // Edits a fresh request each time, so a case differs from the answered packet by its one edit
  // alone.
  auto change = [](auto edit) {
    tun::Packet packet = Request();
    edit(packet);
    return packet;
  };
  // Byte 0 holds the IP version and the header length in 4-byte words, so 0x46 claims a 24-byte
  // header and 0x60 version 6. Byte 9 is the protocol, 17 for UDP. In byte 6, 0x20 is the
  // more-fragments flag; 0x01 in byte 7 is a fragment offset of 8 bytes.
  const Case cases[] = {
      {"echo request", Request(), true},
      {"echo reply", icmp::Reflect(Request(), icmp::kIcmpEchoReply), false},
      {"UDP", change([](tun::Packet& p) { p[9] = 17; }), false},
      {"IP options", change([](tun::Packet& p) { p[0] = 0x46; }), false},
      {"IPv6", change([](tun::Packet& p) { p[0] = 0x60; }), false},
      {"more fragments", change([](tun::Packet& p) { p[6] = 0x20; }), false},
      {"later fragment", change([](tun::Packet& p) { p[7] = 0x01; }), false},
      {"padded past its length", change([](tun::Packet& p) { p.push_back(0); }), false},
      {"cut short of its length", change([](tun::Packet& p) { p.pop_back(); }), false},
      {"too short for ICMP", tun::Packet(icmp::ipv4MinHeaderLen + 4, 0x45), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EchoReplyTo(c.packet).has_value(), c.answered) << c.name;
  }
  EXPECT_EQ(EchoReplyTo(Request()), icmp::Reflect(Request(), icmp::kIcmpEchoReply));
}

TEST(EchoDeviceTest, CloseWakesABlockedRead) {
  EchoDevice device;
  // The read may start before or after Close; either way it must end with ErrFileClosed. The
  // future is declared after device, so its destructor waits for the read while device still
  // exists.
  auto read = std::async(std::launch::async, [&device] {
    std::vector<std::uint8_t> buffer(2048);
    return device.Read(buffer);
  });
  ASSERT_FALSE(device.Close());
  const auto result = read.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), tun::ErrFileClosed));
}

TEST(EchoDeviceTest, ReadsBackRepliesAndEndsOnClose) {
  EchoDevice device;
  // Bytes 2 and 3 claim a length of 0x4545, or 17733, for a packet of 40, and byte 9 is 69, not
  // ICMP's 1.
  ASSERT_TRUE(device.Write(tun::Packet(40, 0x45)));  // taken, never answered
  const tun::Packet request = Request();
  ASSERT_EQ(device.Write(request), request.size());

  // The first read must give the reply to the request, which shows that the packet written before
  // it queued nothing.
  std::vector<std::uint8_t> buffer(2048);
  auto n = device.Read(buffer);
  ASSERT_TRUE(n);
  buffer.resize(*n);
  EXPECT_EQ(buffer, icmp::Reflect(request, icmp::kIcmpEchoReply));

  ASSERT_FALSE(device.Close());
  // Once closed, the device must refuse writes as well as reads.
  std::vector<std::uint8_t> after(2048);
  EXPECT_TRUE(base::Is(device.Read(after).error(), tun::ErrFileClosed));
  EXPECT_TRUE(base::Is(device.Write(request).error(), tun::ErrFileClosed));
}

}  // namespace
}  // namespace tamrel::testpeers::server
