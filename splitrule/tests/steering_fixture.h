// The data-plane stack of the split filter and the DNS steering device over
// an in-memory device, with a controller and resolver of its own on a
// manual clock and a direct upstream the test answers for. Nothing leaves
// the process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "splitrule/controller.h"
#include "splitrule/dns_device.h"
#include "splitrule/dns_resolver.h"
#include "splitrule/filter_device.h"
#include "splitrule/tests/packet_fixtures.h"
#include "tun/testsupport/memory_device.h"

namespace tamrel::splitrule::testpackets {

// Addresses of the stack's world (never contacted: every packet stays in
// memory).
inline const base::Addr kSystem = IP("10.66.0.2");       // the adapter's address
inline const base::Addr kAsked = IP("10.66.0.53");       // the DNS server the system asks
inline const base::Addr kFallback = IP("10.77.0.1");     // the policy's first fallback resolver
inline const base::Addr kNameserver = IP("10.77.0.53");  // the policy's first nameserver
inline constexpr std::uint16_t kSystemPort = 40001;
inline constexpr std::string_view kPolicy = R"({"nameservers":["10.77.0.53"],"fallback":["10.77.0.1"]})";
// Names under "direct.test" are direct, everything else goes through the
// tunnel; 203.0.113.0/24 is direct by address.
inline const std::vector<std::string> kRules = {"DOMAIN-SUFFIX,direct.test,DIRECT", "IP-CIDR,203.0.113.0/24,DIRECT",
                                                "MATCH,PROXY"};

// A direct upstream whose answers the test gives: by default an A record of
// 198.51.100.20 for whatever was asked. A test may hold every exchange until
// it releases them.
class FakeUpstream final : public Upstream {
 public:
  base::Result<std::vector<std::uint8_t>> Exchange(std::string_view server, std::span<const std::uint8_t> query,
                                                   std::chrono::nanoseconds) override {
    std::unique_lock lock(mu_);
    servers_.emplace_back(server);
    ++running_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    --running_;
    if (fail_) return base::Fail(fail_);
    if (!raw_.empty()) return raw_;
    const std::uint16_t id = base::Uint16(query.data());
    std::string name;
    for (std::size_t i = 12; i < query.size() && query[i] != 0; i += 1 + query[i]) {
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(&query[i + 1]), query[i]);
    }
    return DNSAnswer(id, name, {answer_});
  }
  std::uint16_t LocalPort() override { return localPort_; }

  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    changed_.notify_all();
  }
  // Waits (a few seconds at most) until n exchanges are running.
  bool WaitRunning(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return running_ == n; });
  }
  void Fail(base::Error err) {
    std::lock_guard lock(mu_);
    fail_ = std::move(err);
  }
  // Gives message as the answer to every query.
  void AnswerWith(Bytes message) {
    std::lock_guard lock(mu_);
    raw_ = std::move(message);
  }
  void SetLocalPort(std::uint16_t port) { localPort_ = port; }
  std::vector<std::string> Servers() {
    std::lock_guard lock(mu_);
    return servers_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool hold_ = false;
  int running_ = 0;
  base::Error fail_;
  Bytes raw_;
  std::vector<std::string> servers_;
  base::Addr answer_ = IP("198.51.100.20");
  std::atomic<std::uint16_t> localPort_{0};
};

// The packets of a batch, each a copy.
inline std::vector<Bytes> Packets(const tun::PacketBatch& batch) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < batch.Size(); ++i) out.emplace_back(batch[i].begin(), batch[i].end());
  return out;
}

struct SteeringStack {
  explicit SteeringStack(tun::MemoryDeviceOptions options = {}) {
    EXPECT_TRUE(ctrl.SetRemoteRules(kRules));
    EXPECT_TRUE(resolver->SetPolicyJSON(kPolicy));
    memory = tun::NewMemoryDevice(options);
    filter = newFilterDevice(ctrl, memory);
    core = newDNSCore(filter, resolver, clock);
    device = std::make_shared<DNSDevice>(core);
  }
  ~SteeringStack() {
    upstream->Release();
    EXPECT_FALSE(device->Close());
  }

  // What the system sends, as the tunnel side reads it through the whole
  // stack (none when dropped or consumed).
  std::optional<Bytes> Send(const Bytes& packet) { return SendThrough(*device, packet); }
  // The same through the filter alone.
  std::optional<Bytes> Filter(const Bytes& packet) { return SendThrough(*filter, packet); }

  std::optional<Bytes> SendThrough(tun::Device& top, const Bytes& packet) {
    // A consumed packet makes Read wait for the next one: a marker that
    // every layer passes follows it.
    const Bytes marker = TCPPacket(kSystem, IP("192.0.2.99"), 9);
    memory->Inbound().Push(packet);
    memory->Inbound().Push(marker);
    Bytes buf(65535);
    auto n = top.Read(buf);
    EXPECT_TRUE(n);
    if (!n) return std::nullopt;
    buf.resize(*n);
    if (buf == marker) return std::nullopt;
    Bytes next(65535);
    EXPECT_TRUE(top.Read(next));
    return buf;
  }
  // What the system receives, within a few seconds.
  std::optional<Bytes> Received(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    return memory->Outbound().PopFor(within);
  }

  base::ManualClock clock;
  Controller ctrl{&clock};
  std::shared_ptr<FakeUpstream> upstream = std::make_shared<FakeUpstream>();
  std::shared_ptr<DNSResolver> resolver = std::make_shared<DNSResolver>(ctrl, upstream);
  std::shared_ptr<tun::MemoryDevice> memory;
  std::shared_ptr<filterDevice> filter;
  std::shared_ptr<dnsCore> core;
  std::shared_ptr<DNSDevice> device;
};

}  // namespace tamrel::splitrule::testpackets
