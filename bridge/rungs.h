// The carrier rungs: each builder makes the packet connection of one carrier
// kind (the redial of a session calls the same builders again), and each
// dialer runs its builder and the finish every rung shares (key handshake,
// virtual IP, probe), giving a "connected" session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "bridge/session.h"
#include "transport/conn/conn.h"

namespace tamrel::bridge {

// Budget of the UDP rung: resolution, socket and handshake together.
inline constexpr std::chrono::nanoseconds udpProbeTimeout = std::chrono::seconds(3);
// QUIC dial limit and the QUIC rung's handshake limit.
inline constexpr std::chrono::nanoseconds quicDialTimeout = std::chrono::seconds(3);
// TCP dial limit of the TCP, TLS and WebSocket rungs, and the WebSocket
// upgrade's own limit after it.
inline constexpr std::chrono::nanoseconds tcpDialTimeout = std::chrono::seconds(10);
// The TLS handshake's limit where the caller gives none.
inline constexpr std::chrono::nanoseconds tlsHandshakeTimeout = std::chrono::seconds(10);

// Builders. ctx bounds the whole build besides each builder's own limits;
// its end fails the step it finds. A UDP budget of zero or less is
// udpProbeTimeout, a TLS limit of zero or less tlsHandshakeTimeout. Each
// names its carrier with the rung's word.
base::Result<packetTransport> buildUDPTransport(const base::Context& ctx, std::string_view address,
                                                std::chrono::nanoseconds budget);
base::Result<packetTransport> buildTCPTransport(const base::Context& ctx, std::string_view address);
base::Result<packetTransport> buildTLSTransport(const base::Context& ctx, std::string_view address, int port,
                                                std::chrono::nanoseconds limit);
base::Result<packetTransport> buildWSTransport(const base::Context& ctx, std::string_view address, int port);
base::Result<packetTransport> buildWSSTransport(const base::Context& ctx, std::string_view address);
base::Result<packetTransport> buildQUICTransport(const base::Context& ctx, std::string_view address, int port);

// Runs step (a TLS handshake on raw) under a deadline of now plus limit
// (10 s when zero or less), also ended by ctx; on any failure raw is closed
// and the failure given.
base::Error handshakeTLS(const base::Context& ctx, transport::StreamConn& raw, const std::function<base::Error()>& step,
                         std::chrono::nanoseconds limit);

// Rung dialers: the builder, then openSession with the rung's own redial
// (the same builder, address, port and limit). Each closes what it opened
// before failing. dial takes the word "udp" or "tcp"; a secure WebSocket
// rung always probes.
base::Result<std::shared_ptr<Bridge>> dial(const base::Context& ctx, std::string_view word, std::string_view address,
                                           std::span<const std::uint8_t> psk, std::chrono::nanoseconds budget,
                                           bool probe);
base::Result<std::shared_ptr<Bridge>> dialTLS(const base::Context& ctx, std::string_view address,
                                              std::span<const std::uint8_t> psk, int port,
                                              std::chrono::nanoseconds limit, bool probe);
base::Result<std::shared_ptr<Bridge>> dialWS(const base::Context& ctx, std::string_view address,
                                             std::span<const std::uint8_t> psk, int port,
                                             std::chrono::nanoseconds limit, bool probe);
base::Result<std::shared_ptr<Bridge>> dialWSS(const base::Context& ctx, std::string_view address,
                                              std::span<const std::uint8_t> psk);
base::Result<std::shared_ptr<Bridge>> dialQUIC(const base::Context& ctx, std::string_view address,
                                               std::span<const std::uint8_t> psk, int port,
                                               std::chrono::nanoseconds limit, bool probe);

}  // namespace tamrel::bridge
