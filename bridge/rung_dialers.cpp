// The rung dialers: one carrier built, then the finish every rung shares.
// Each session gets its rung's own redial, which builds the same carrier to
// the same place again under the context the session hands it.
#include <fmt/format.h>

#include <string>

#include "bridge/redial_plan.h"
#include "bridge/rungs.h"
#include "transport/conn/errors.h"

namespace tamrel::bridge {

namespace {

constexpr std::string_view kUDP = "udp";
constexpr std::string_view kTCP = "tcp";

base::Result<std::shared_ptr<Bridge>> finishRung(base::Result<packetTransport> carrier, std::string_view word,
                                                 std::chrono::nanoseconds handshakeLimit, bool probe,
                                                 RedialFunc redial, std::span<const std::uint8_t> psk) {
  if (!carrier) return base::Fail(carrier.error());
  return openSession(rungResult{.carrier = std::move(*carrier),
                                .transport = std::string(word),
                                .handshakeLimit = handshakeLimit,
                                .probe = probe,
                                .redial = std::move(redial)},
                     psk);
}

base::Result<std::shared_ptr<Bridge>> dialUDP(const base::Context& ctx, std::string_view address,
                                              std::span<const std::uint8_t> psk, std::chrono::nanoseconds budget,
                                              bool probe) {
  if (budget <= std::chrono::nanoseconds::zero()) budget = udpProbeTimeout;
  // Resolution and the key handshake share the one budget.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto carrier = buildUDPTransport(ctx, address, budget);
  if (!carrier) return base::Fail(carrier.error());
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::nanoseconds::zero()) {
    base::IgnoreError(carrier->conn->Close(), "the spent budget is the failure to report");
    return base::Fail(transport::ErrIOTimeout);
  }
  return finishRung(std::move(carrier), kUDP, left, probe, redialUDP(std::string(address)), psk);
}

}  // namespace

base::Result<std::shared_ptr<Bridge>> dial(const base::Context& ctx, std::string_view word, std::string_view address,
                                           std::span<const std::uint8_t> psk, std::chrono::nanoseconds budget,
                                           bool probe) {
  if (word == kUDP) return dialUDP(ctx, address, psk, budget, probe);
  if (word != kTCP) return base::Fail(base::Errorf("tamrel/bridge: unsupported transport {}", word));
  // Every caller passes no budget, so the client's own handshake limit holds.
  return finishRung(buildTCPTransport(ctx, address), kTCP, budget, probe, redialTCP(std::string(address)), psk);
}

base::Result<std::shared_ptr<Bridge>> dialTLS(const base::Context& ctx, std::string_view address,
                                              std::span<const std::uint8_t> psk, int port,
                                              std::chrono::nanoseconds limit, bool probe) {
  return finishRung(buildTLSTransport(ctx, address, port, limit), "tls", limit, probe,
                    redialTLS(std::string(address), port, limit), psk);
}

base::Result<std::shared_ptr<Bridge>> dialWS(const base::Context& ctx, std::string_view address,
                                             std::span<const std::uint8_t> psk, int port,
                                             std::chrono::nanoseconds limit, bool probe) {
  return finishRung(buildWSTransport(ctx, address, port), "ws", limit, probe, redialWS(std::string(address), port),
                    psk);
}

base::Result<std::shared_ptr<Bridge>> dialWSS(const base::Context& ctx, std::string_view address,
                                              std::span<const std::uint8_t> psk) {
  // A secure entry is only taken when it proves it carries both ways.
  return finishRung(buildWSSTransport(ctx, address), "wss", {}, /*probe=*/true, redialWSS(std::string(address)), psk);
}

base::Result<std::shared_ptr<Bridge>> dialQUIC(const base::Context& ctx, std::string_view address,
                                               std::span<const std::uint8_t> psk, int port,
                                               std::chrono::nanoseconds limit, bool probe) {
  return finishRung(buildQUICTransport(ctx, address, port), "quic", limit, probe,
                    redialQUIC(std::string(address), port), psk);
}

}  // namespace tamrel::bridge
