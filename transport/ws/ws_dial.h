// Dialing the WebSocket carriers: in clear over TCP, and secure WebSocket
// inside a TLS session whose server is verified against the system's trusted
// roots, followed by the upgrade within the time left. Each dial comes in a
// context form, whose cancellation ends it wherever it waits, and in the
// time-limit form the carrier rungs name.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "transport/conn/conn.h"
#include "transport/conn/resolve.h"
#include "transport/ws/ws_conn.h"

namespace tamrel::transport {

extern const base::Error ErrWSSRequiresDomain;    // "wss requires a DNS domain"
extern const base::Error ErrWSSInvalidDomain;     // "invalid wss domain"
extern const base::Error ErrWSSHandshakeTimeout;  // "wss handshake timeout"

// TCP to address ("host:port") and the upgrade for path ("/" when empty),
// each within timeout (wsHandshakeTimeout when zero or less).
base::Result<std::unique_ptr<WSConn>> DialWSWithOptions(std::string_view address, std::string_view path,
                                                        std::chrono::nanoseconds timeout);
// The same under ctx alone: its deadline bounds the TCP dial and the upgrade
// together. Cancelled during the upgrade, it fails with
// "tamrel/transport: WebSocket upgrade: context canceled".
base::Result<std::unique_ptr<WSConn>> DialWSContext(const base::Context& ctx, std::string_view address,
                                                    std::string_view path);

// TCP, verified TLS for the address's host and the upgrade for "/", all
// within timeout (wsHandshakeTimeout when zero or less).
base::Result<std::unique_ptr<WSConn>> DialWSSWithOptions(std::string_view address, std::chrono::nanoseconds timeout);
// The same with the host lookup given (tests point a test name at loopback).
base::Result<std::unique_ptr<WSConn>> DialWSSWithLookup(std::string_view address, std::chrono::nanoseconds timeout,
                                                        const LookupFunc& lookup);
// The same under ctx alone: its deadline is the one deadline of every step
// (ErrWSSHandshakeTimeout when it passes between the TLS handshake and the
// upgrade). A cancellation fails the step it finds: "dial tcp ...: context
// canceled", "tls: handshake: context canceled" or the upgrade's.
base::Result<std::unique_ptr<WSConn>> DialWSSContext(const base::Context& ctx, std::string_view address,
                                                     const LookupFunc& lookup = SystemLookupIP);

// Whether host can name a secure WebSocket server: a dotted DNS name of at
// most 253 characters whose labels are 1-63 letters, digits and inner hyphens.
base::Error ValidateWSSHost(std::string_view host);

// The upgrade on conn under ctx: ctx's deadline is set on conn for it, a
// cancellation moves it to now, and the deadline is cleared again on every
// way out. On failure conn is closed.
base::Result<std::unique_ptr<WSConn>> dialWSOn(std::unique_ptr<StreamConn> conn, const base::Context& ctx,
                                               std::string_view address, std::string_view path);

}  // namespace tamrel::transport
