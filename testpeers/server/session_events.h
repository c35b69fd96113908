// The sessions' events as lines of the event log. The tunnel server keeps
// its sessions to itself, so its connections are handed to it wrapped: a
// wrapper sees the hellos arrive (checking them as the server will), a
// stream's end, and, each time the server comes back for the next datagram,
// the identity messages recorded meanwhile.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/netip.h"
#include "testpeers/protocol/server_handshaker.h"
#include "testpeers/server/event_log.h"
#include "testpeers/tunnel_server.h"
#include "transport/cells/cell_conn.h"
#include "transport/conn/conn.h"
#include "transport/conn/stream_carriage.h"

namespace tamrel::testpeers::server {

class SessionEvents {
 public:
  SessionEvents(EventLog& log, ServerHandshaker handshaker) : log_(log), handshaker_(std::move(handshaker)) {}

  // The server whose identity messages are logged; set once it runs.
  void Watch(const TunnelServer* server) { server_.store(server); }

  // "handshake" for a hello under the PSK, "hello refused" for one that
  // bears its magic but fails the check (a broken MAC, a probe). Datagrams
  // under another key do not look like hellos at all and go unlogged.
  void OnDatagram(std::string_view carrier, const base::AddrPort& from, transport::ConstBytes datagram);
  // Logs the identity messages not logged yet.
  void FlushIdentities();

  EventLog& Log() { return log_; }

 private:
  EventLog& log_;
  const ServerHandshaker handshaker_;
  std::atomic<const TunnelServer*> server_{nullptr};
  std::mutex mu_;
  std::size_t identitiesLogged_ = 0;
};

// A datagram connection (the UDP listener's socket) as the server serves it.
class LoggedConn : public transport::PacketConn {
 public:
  LoggedConn(std::shared_ptr<transport::PacketConn> inner, std::string carrier, SessionEvents& events)
      : LoggedConn(std::move(inner), std::move(carrier), std::nullopt, events) {}

  base::Result<transport::PacketRead> ReadFrom(transport::MutableBytes buffer) override;
  base::Result<std::size_t> WriteTo(transport::ConstBytes packet, const base::AddrPort& to) override {
    return inner_->WriteTo(packet, to);
  }
  base::Error SetReadDeadline(base::SteadyTime deadline) override { return inner_->SetReadDeadline(deadline); }
  base::Error SetWriteDeadline(base::SteadyTime deadline) override { return inner_->SetWriteDeadline(deadline); }
  base::Error Close() override { return inner_->Close(); }
  base::AddrPort LocalAddr() const override { return inner_->LocalAddr(); }

 protected:
  // client: the one client of a stream, whose address the log names rather
  // than what its carrier reports as the sender.
  LoggedConn(std::shared_ptr<transport::PacketConn> inner, std::string carrier, std::optional<base::AddrPort> client,
             SessionEvents& events)
      : inner_(std::move(inner)), carrier_(std::move(carrier)), client_(std::move(client)), events_(events) {}

  // Called once a read fails for good; datagram sockets end with the server.
  virtual void OnEnd(const base::Error&) {}

  const std::shared_ptr<transport::PacketConn> inner_;
  const std::string carrier_;
  const std::optional<base::AddrPort> client_;
  SessionEvents& events_;
};

// One client's cell connection: the server keeps a session per stream, which
// it finds through StreamCarriage, so that is passed through too; its end is
// the session's "close".
class LoggedCellConn final : public LoggedConn, public transport::StreamCarriage {
 public:
  LoggedCellConn(std::shared_ptr<transport::CellConn> inner, std::string carrier, base::AddrPort client,
                 SessionEvents& events);

  std::vector<base::Bytes> DrainFrames(std::size_t max) override { return carriage_.DrainFrames(max); }
  void RecycleFrames(std::vector<base::Bytes>& frames) override { carriage_.RecycleFrames(frames); }
  base::Result<std::size_t> WriteToPriority(transport::ConstBytes frame, const base::AddrPort& to) override {
    return carriage_.WriteToPriority(frame, to);
  }
  bool BatchesWrites() const override { return carriage_.BatchesWrites(); }

 private:
  void OnEnd(const base::Error& why) override;

  transport::StreamCarriage& carriage_;
  std::atomic<bool> ended_{false};
};

}  // namespace tamrel::testpeers::server
