// Where a session redials: each rung's own redial function (the same
// carrier to the same server again), and the plan the carrier ladder gives
// its sessions instead, which tries the connected rung first and walks on
// along the ladder while the redials fail.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/connect_options.h"
#include "bridge/session.h"

namespace tamrel::bridge {

// Per-rung redial functions. Each holds the server address as the session
// was dialled ("host:port") and the rung's port where the rung has its own,
// and gives what that rung's builder gives.
RedialFunc redialUDP(std::string address);
RedialFunc redialTCP(std::string address);
RedialFunc redialTLS(std::string address, int port, std::chrono::nanoseconds handshakeLimit);
RedialFunc redialWS(std::string address, int port);
RedialFunc redialWSS(std::string address);
RedialFunc redialQUIC(std::string address, int port);

// The per-rung function for one word on the options' ports; a word the
// ladder does not know gives redialTCP.
RedialFunc tierRedial(std::string_view word, std::string_view address, const connectOptions& options);

// The words of a ladder's plan: redialMaxAttempts of them, from the
// connected word on, round the ladder (udp, quic, tls, ws, tcp as the ports
// allow); a word not on the ladder starts at its first rung.
std::vector<std::string> ladderRedialWords(std::string_view connected, const connectOptions& options);

// A rotating list of redial functions: each call takes the next, and a
// success sends the next call back to the first. seq is never empty.
class redialPlan {
 public:
  explicit redialPlan(std::vector<RedialFunc> seq) : seq_(std::move(seq)) {}
  base::Result<packetTransport> call(const base::Context& ctx);

 private:
  const std::vector<RedialFunc> seq_;
  std::mutex mu_;  // over i_
  std::size_t i_ = 0;
};

// The plan of ladderRedialWords, each word's function from tierRedial, as
// one redial function.
RedialFunc ladderRedialPlan(std::string_view address, std::string_view connected, const connectOptions& options);

}  // namespace tamrel::bridge
