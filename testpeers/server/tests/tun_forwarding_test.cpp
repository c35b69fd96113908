// With --tun the program forwards to a real TUN device: inside a network
// namespace of the test's own, a packet a client sends through the tunnel
// reaches a socket on the device's address, and that socket's answer comes
// back through the tunnel.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testsupport/icmp.h"
#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "testpeers/server/tests/server_process.h"
#include "testpeers/server/tests/tunnel_client.h"

namespace tamrel::testpeers::server {
namespace {

namespace ts = platform::testsupport;

constexpr const char* kDevice = "tsrvtun0";
const ts::IPv4 kServerSide = {10, 77, 0, 1};  // the device's address
const ts::IPv4 kClientVIP = {10, 77, 0, 2};
constexpr std::uint16_t kServerPort = 4789, kClientPort = 5001;
const std::string kRequest = "through the tunnel", kAnswer = "and back";

// An IPv4 UDP packet without a UDP checksum (optional over IPv4).
tun::Packet UDPPacket(ts::IPv4 from, std::uint16_t fromPort, ts::IPv4 to, std::uint16_t toPort,
                      const std::string& data) {
  tun::Packet packet(ts::ipv4MinHeaderLen + 8 + data.size(), 0);
  const std::size_t total = packet.size(), udpLen = total - ts::ipv4MinHeaderLen;
  packet[0] = 0x45;
  packet[2] = static_cast<std::uint8_t>(total >> 8);
  packet[3] = static_cast<std::uint8_t>(total);
  packet[8] = 64;
  packet[9] = 17;
  std::copy(from.begin(), from.end(), packet.begin() + 12);
  std::copy(to.begin(), to.end(), packet.begin() + 16);
  const std::uint16_t checksum = ts::InternetChecksum({packet.data(), ts::ipv4MinHeaderLen});
  packet[10] = static_cast<std::uint8_t>(checksum >> 8);
  packet[11] = static_cast<std::uint8_t>(checksum);
  std::uint8_t* udp = packet.data() + ts::ipv4MinHeaderLen;
  udp[0] = static_cast<std::uint8_t>(fromPort >> 8);
  udp[1] = static_cast<std::uint8_t>(fromPort);
  udp[2] = static_cast<std::uint8_t>(toPort >> 8);
  udp[3] = static_cast<std::uint8_t>(toPort);
  udp[4] = static_cast<std::uint8_t>(udpLen >> 8);
  udp[5] = static_cast<std::uint8_t>(udpLen);
  std::copy(data.begin(), data.end(), udp + 8);
  return packet;
}

sockaddr_in SocketAddress(ts::IPv4 addr, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::copy(addr.begin(), addr.end(), reinterpret_cast<std::uint8_t*>(&sa.sin_addr));
  return sa;
}

// Runs inside the namespace: the program, its device addressed, a socket
// on that address, and a client through the tunnel.
void ForwardBothWays() {
  ServerProcess server({"--psk=" + kPSKHex, "--udp=127.0.0.1:0", std::string("--tun=") + kDevice}, {});
  ASSERT_TRUE(server.Started());
  ASSERT_EQ(server.NextLine(), std::string("forwarding to ") + kDevice) << server.Stderr();
  const auto at = ListeningAt(server, "udp");
  ASSERT_TRUE(at) << server.Stderr();
  ASSERT_EQ(ts::RunProgram({"ip", "addr", "add", "10.77.0.1/24", "dev", kDevice}), 0);
  ASSERT_EQ(ts::RunProgram({"ip", "link", "set", kDevice, "up"}), 0);

  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  const sockaddr_in local = SocketAddress(kServerSide, kServerPort);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);

  auto client = Connect("udp", *at);
  ASSERT_TRUE(client) << client.error().Message();
  ASSERT_FALSE(client->tunnel->Send(UDPPacket(kClientVIP, kClientPort, kServerSide, kServerPort, kRequest)));

  pollfd p{.fd = sock, .events = POLLIN, .revents = 0};
  ASSERT_EQ(poll(&p, 1, static_cast<int>(std::chrono::milliseconds(ServerProcess::kWait).count())), 1);
  char got[256];
  sockaddr_in sender{};
  socklen_t senderLen = sizeof sender;
  const ssize_t n = recvfrom(sock, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&sender), &senderLen);
  ASSERT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), kRequest);
  EXPECT_EQ(ntohs(sender.sin_port), kClientPort);

  ASSERT_EQ(sendto(sock, kAnswer.data(), kAnswer.size(), 0, reinterpret_cast<const sockaddr*>(&sender), senderLen),
            static_cast<ssize_t>(kAnswer.size()));
  const base::Bytes back = client->Read();
  close(sock);
  ASSERT_GE(back.size(), ts::ipv4MinHeaderLen + 8);
  EXPECT_EQ(back[9], 17);
  EXPECT_EQ(ts::Destination(back), kClientVIP);
  EXPECT_EQ(std::string(back.begin() + ts::ipv4MinHeaderLen + 8, back.end()), kAnswer);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

TEST(TestServerTunTest, ForwardsToARealDeviceBothWays) {
  std::optional<std::string> cannot;
  // The namespace is the thread's, and the child's it starts, not the
  // rest of the test binary's.
  std::thread([&] {
    cannot = ts::EnterPrivateNetworkNamespace();
    if (!cannot) ForwardBothWays();
  }).join();
  if (cannot) TAMREL_SKIP_PRIVILEGED(*cannot);
}

}  // namespace
}  // namespace tamrel::testpeers::server
