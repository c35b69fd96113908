// A client of the program under test: where it listens, from its
// "listening" lines, and a tunnel to it over "udp" or a stream carrier's cells.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/netip.h"
#include "testpeers/carriers.h"
#include "testpeers/server/tests/server_process.h"
#include "transport/cells/cell_conn.h"
#include "transport/client.h"
#include "transport/conn/udp.h"

namespace tamrel::testpeers::server {

inline const std::string kPSKHex(64, 'a');
inline const base::Bytes kPSK(32, 0xAA);
inline const base::AddrPort kLoopback(base::Addr::V4(127, 0, 0, 1), 0);

// Where the program says it listens, from "listening CARRIER ADDR".
inline std::optional<base::AddrPort> ListeningAt(ServerProcess& server, const std::string& carrier) {
  auto line = server.LineStartingWith("listening " + carrier + " ");
  if (!line) return std::nullopt;
  auto at = base::ParseAddrPort(line->substr(line->rfind(' ') + 1));
  return at ? std::optional(*at) : std::nullopt;
}

struct Client {
  std::shared_ptr<transport::PacketConn> conn;
  std::shared_ptr<transport::Tunnel> tunnel;

  // The next payload, failing rather than hanging when none comes.
  base::Bytes Read() {
    EXPECT_FALSE(conn->SetReadDeadline(std::chrono::steady_clock::now() + ServerProcess::kWait));
    std::vector<std::uint8_t> buffer(65536);
    auto read = tunnel->ReadPayload(buffer);
    EXPECT_TRUE(read) << read.error().Message();
    return read ? read->payload : base::Bytes{};
  }
};

// A client's tunnel to the program over "udp" or "tcp" cells.
inline base::Result<Client> Connect(const std::string& carrier, const base::AddrPort& at) {
  std::shared_ptr<transport::PacketConn> conn;
  if (carrier == "udp") {
    auto udp = transport::ListenUDP(kLoopback);
    if (!udp) return base::Fail(udp.error());
    conn = std::move(*udp);
  } else {
    const CarrierSetup& setup = Carrier(carrier);
    auto stream = setup.dial(at);
    if (!stream) return base::Fail(stream.error());
    conn = transport::NewCellConnWithOptions(std::move(*stream), setup.cells);
  }
  auto client = transport::NewClient(kPSK);
  if (!client) return base::Fail(client.error());
  auto tunnel = client->Handshake(conn, at);
  if (!tunnel) return base::Fail(tunnel.error());
  return Client{conn, *tunnel};
}

}  // namespace tamrel::testpeers::server
