#include "bridge/redial_plan.h"

#include <memory>

#include "bridge/rungs.h"

namespace tamrel::bridge {

RedialFunc redialUDP(std::string address) {
  return [address = std::move(address)](const base::Context& ctx) {
    return buildUDPTransport(ctx, address, udpProbeTimeout);
  };
}

RedialFunc redialTCP(std::string address) {
  return [address = std::move(address)](const base::Context& ctx) {
    return buildTCPTransport(ctx, address);
  };
}

RedialFunc redialTLS(std::string address, int port, std::chrono::nanoseconds handshakeLimit) {
  return [address = std::move(address), port, handshakeLimit](const base::Context& ctx) {
    return buildTLSTransport(ctx, address, port, handshakeLimit);
  };
}

RedialFunc redialWS(std::string address, int port) {
  return [address = std::move(address), port](const base::Context& ctx) {
    return buildWSTransport(ctx, address, port);
  };
}

RedialFunc redialWSS(std::string address) {
  return [address = std::move(address)](const base::Context& ctx) {
    return buildWSSTransport(ctx, address);
  };
}

RedialFunc redialQUIC(std::string address, int port) {
  return [address = std::move(address), port](const base::Context& ctx) {
    return buildQUICTransport(ctx, address, port);
  };
}

RedialFunc tierRedial(std::string_view word, std::string_view address, const connectOptions& options) {
  std::string at(address);
  if (word == "tls") return redialTLS(std::move(at), options.tlsPort, {});
  if (word == "udp") return redialUDP(std::move(at));
  if (word == "wss") return redialWSS(std::move(at));
  if (word == "quic") return redialQUIC(std::move(at), options.quicPort);
  if (word == "ws") return redialWS(std::move(at), options.wsPort);
  return redialTCP(std::move(at));
}

std::vector<std::string> ladderRedialWords(std::string_view connected, const connectOptions& options) {
  std::vector<std::string> ladder = {"udp"};
  if (options.quicPort > 0) ladder.emplace_back("quic");
  if (options.tlsPort > 0) ladder.emplace_back("tls");
  if (options.wsPort > 0) ladder.emplace_back("ws");
  ladder.emplace_back("tcp");

  std::size_t start = 0;
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    if (ladder[i] == connected) start = i;
  }
  std::vector<std::string> words;
  for (int k = 0; k < redialMaxAttempts; ++k) words.push_back(ladder[(start + k) % ladder.size()]);
  return words;
}

base::Result<packetTransport> redialPlan::call(const base::Context& ctx) {
  std::size_t k;
  {
    std::lock_guard lock(mu_);
    k = i_;
    i_ = (k + 1) % seq_.size();
  }
  auto result = seq_[k](ctx);
  if (result) {
    std::lock_guard lock(mu_);
    i_ = 0;
  }
  return result;
}

RedialFunc ladderRedialPlan(std::string_view address, std::string_view connected, const connectOptions& options) {
  std::vector<RedialFunc> seq;
  for (const std::string& word : ladderRedialWords(connected, options)) {
    seq.push_back(tierRedial(word, address, options));
  }
  auto plan = std::make_shared<redialPlan>(std::move(seq));
  return [plan](const base::Context& ctx) { return plan->call(ctx); };
}

}  // namespace tamrel::bridge
