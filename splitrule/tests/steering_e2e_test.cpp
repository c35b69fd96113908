// End to end, inside network namespaces the test makes: dig sends its
// queries into tun0, which this process owns as the client owns its
// adapter (opened through the adapter binding over the stand-in driver
// library, read and written through its packet session), and the split
// filter and DNS steering devices sit between that session and a fake
// tunnel in this process. A direct name is answered by a DNS test server across a
// veth pair (the "physical network", a second namespace); a tunnel name goes
// into the fake tunnel re-addressed to the fallback resolver, and the fake
// tunnel's answer reaches dig from the address dig asked. The kernel accepts
// only packets with a correct header checksum, so dig's answers prove the
// packets the devices built or rewrote.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/netns.h"
#include "platform/testsupport/privileged.h"
#include "platform/testsupport/standin.h"
#include "splitrule/controller.h"
#include "splitrule/dns_device.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/filter_device.h"
#include "splitrule/packet_read.h"
#include "splitrule/tests/dns_test_server.h"
#include "splitrule/tests/packet_fixtures.h"
#include "splitrule/udp_upstream.h"
#include "wintun/adapter.h"

namespace tamrel::splitrule {
namespace {

using platform::testsupport::RunProgram;
using testpackets::IP;

constexpr std::string_view kPolicy = R"({"nameservers":["10.88.0.53"],"fallback":["10.77.0.1"]})";
const base::Addr kFallback = IP("10.77.0.1");
const base::Addr kSystem = IP("10.66.0.2");

bool Run(const std::vector<std::string>& argv) { return RunProgram(argv) == 0; }

// dig's output, run from the calling thread (and so in its namespace).
std::string Dig(const std::string& name) {
  const std::string command = "dig @10.66.0.53 +tries=1 +time=3 +short " + name + " A 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The "physical network": a namespace of its own, reached across a veth
// pair, with the direct nameserver on 10.88.0.53.
class PhysicalNetwork {
 public:
  // Made from a thread inside the test's namespace, which the veth pair's
  // near end stays in.
  PhysicalNetwork() {
    std::promise<pid_t> tid;
    auto tidReady = tid.get_future();
    thread_ = std::jthread([this, &tid] { Serve(tid); });
    const pid_t peer = tidReady.get();
    const bool linked = peer > 0 &&
                        Run({"ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1"}) &&
                        Run({"ip", "link", "set", "veth1", "netns", std::to_string(peer)}) &&
                        Run({"ip", "addr", "add", "10.88.0.1/24", "dev", "veth0"}) &&
                        Run({"ip", "link", "set", "veth0", "up"});
    moved_.set_value(linked);
    ok_ = linked && served_.get_future().get();
  }
  ~PhysicalNetwork() { stop_.set_value(); }

  bool ok() const { return ok_; }
  std::vector<testnet::Bytes> Queries() { return server_ ? server_->Queries() : std::vector<testnet::Bytes>{}; }

 private:
  void Serve(std::promise<pid_t>& tid) {
    if (unshare(CLONE_NEWNET) != 0) {
      tid.set_value(-1);
      return;
    }
    tid.set_value(gettid());
    if (!moved_.get_future().get()) return;
    bool up = Run({"ip", "link", "set", "lo", "up"}) && Run({"ip", "addr", "add", "10.88.0.53/24", "dev", "veth1"}) &&
              Run({"ip", "link", "set", "veth1", "up"});
    if (up) {
      server_ = std::make_unique<testnet::DNSTestServer>(
          *base::ParseAddrPort("10.88.0.53:53"), [](const testnet::Bytes& query, const base::AddrPort& from) {
            return std::vector<testnet::Reply>{{testnet::AnswerA(query, {198, 51, 100, 20}), from}};
          });
      up = server_->ok();
    }
    served_.set_value(up);
    stop_.get_future().wait();
    server_.reset();
  }

  std::promise<bool> moved_;
  std::promise<bool> served_;
  std::promise<void> stop_;
  std::unique_ptr<testnet::DNSTestServer> server_;
  bool ok_ = false;
  std::jthread thread_;  // last: joins first
};

// The tunnel side of the data plane: reads what the stack sends into the
// tunnel, and answers DNS queries addressed to the fallback resolver as the
// fallback resolver would, with 192.0.2.80.
class FakeTunnel {
 public:
  explicit FakeTunnel(std::shared_ptr<DNSDevice> device)
      : device_(std::move(device)), thread_([this] { Carry(); }) {}

  // The queries that went into the tunnel, as they went.
  std::vector<testpackets::Bytes> Queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }

 private:
  void Carry() {
    testpackets::Bytes buf(65535);
    for (;;) {
      auto n = device_->Read(buf);
      if (!n) return;
      std::span<const std::uint8_t> p(buf.data(), *n);
      auto udp = packetUDPv4(p);
      if (!udp || udp->dstPort != 53) continue;
      {
        std::lock_guard lock(mu_);
        queries_.emplace_back(p.begin(), p.end());
      }
      if (udp->dst != kFallback) continue;
      testnet::Bytes query(udp->payload.begin(), udp->payload.end());
      base::IgnoreError(device_->Write(testpackets::UDPPacket(kFallback, 53, udp->src, udp->srcPort,
                                                              testnet::AnswerA(query, {192, 0, 2, 80}))),
                        "an answer that cannot be written shows as dig's missing answer");
    }
  }

  const std::shared_ptr<DNSDevice> device_;
  std::mutex mu_;
  std::vector<testpackets::Bytes> queries_;
  std::jthread thread_;  // last: joins first
};

// The whole test, on a thread that has entered the test's namespace; gives
// why it cannot run.
std::optional<std::string> RunInNamespace() {
  if (unshare(CLONE_NEWNET) != 0 || !Run({"ip", "link", "set", "lo", "up"})) {
    return "cannot make a network namespace";
  }
  PhysicalNetwork physical;
  if (!physical.ok()) return "cannot set up the veth pair and the DNS test server";

  // The stand-in library in a system directory of this test's own, where
  // the binding looks for the driver library.
  platform::testsupport::TempSystemDirectory system(/*with_library=*/true);
  auto adapter = wintun::OpenAdapter("tun0");
  if (!adapter) {
    ADD_FAILURE() << "cannot open tun0 through the adapter binding: " << adapter.error().Message();
    return std::nullopt;
  }
  auto session = adapter->StartSession(0);
  if (!session) {
    ADD_FAILURE() << "cannot start tun0's packet session: " << session.error().Message();
    return std::nullopt;
  }
  std::shared_ptr<tun::Device> tun = std::move(*session);
  if (!Run({"ip", "addr", "add", "10.66.0.2/24", "dev", "tun0"}) || !Run({"ip", "link", "set", "tun0", "up"})) {
    return "cannot give tun0 its address";
  }

  Controller ctrl;
  EXPECT_TRUE(ctrl.SetRemoteRules({"DOMAIN-SUFFIX,direct.test,DIRECT", "MATCH,PROXY"}));
  ctrl.SetLocalAddrs({kSystem});
  auto upstream = NewUDPUpstreamWithOptions({});
  if (!upstream) return "cannot open the direct upstream's socket";
  auto resolver = std::make_shared<DNSResolver>(ctrl, std::shared_ptr<Upstream>(std::move(*upstream)));
  EXPECT_TRUE(resolver->SetPolicyJSON(kPolicy));
  auto device = std::make_shared<DNSDevice>(newDNSCore(newFilterDevice(ctrl, tun), resolver));
  {
    FakeTunnel tunnel(device);

    EXPECT_EQ(Dig("shop.direct.test"), "198.51.100.20");
    EXPECT_EQ(physical.Queries().size(), 1u);

    EXPECT_EQ(Dig("www.tunnel.test"), "192.0.2.80");
    EXPECT_EQ(physical.Queries().size(), 1u);  // the tunnel name never went direct
    auto carried = tunnel.Queries();
    EXPECT_EQ(carried.size(), 1u);
    for (const auto& query : carried) {
      EXPECT_EQ(packetUDPv4(query)->dst, kFallback);
      EXPECT_TRUE(testpackets::IPv4ChecksumOK(query));
    }

    // Both answers taught the map: the direct one fetched outside the
    // tunnel, the tunnel one because it answered the query dig sent.
    EXPECT_EQ(ctrl.dns().DomainsFor(IP("198.51.100.20")), std::vector<std::string>{"shop.direct.test"});
    EXPECT_EQ(ctrl.dns().DomainsFor(IP("192.0.2.80")), std::vector<std::string>{"www.tunnel.test"});
    EXPECT_FALSE(device->Close());
  }
  return std::nullopt;
}

TEST(SteeringEndToEnd, DigGetsDirectAndTunnelNamesAnswered) {
  if (geteuid() != 0) TAMREL_SKIP_PRIVILEGED("needs root for network namespaces and a TUN device");
  if (access("/dev/net/tun", R_OK | W_OK) != 0) TAMREL_SKIP_PRIVILEGED("/dev/net/tun is missing");
  if (RunProgram({"sh", "-c", "command -v dig >/dev/null"}) != 0) TAMREL_SKIP_PRIVILEGED("dig is not installed");
  std::optional<std::string> skip;
  std::thread([&] { skip = RunInNamespace(); }).join();
  if (skip) TAMREL_SKIP_PRIVILEGED(*skip);
}

}  // namespace
}  // namespace tamrel::splitrule
