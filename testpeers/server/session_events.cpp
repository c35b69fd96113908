/*
 * Turns what passes through the server's connections into log lines. ReadFrom first flushes the
 * identity messages recorded since the last flush, then reads from the wrapped connection and
 * shows the datagram to OnDatagram before the server gets it. Connections can share one
 * SessionEvents, so the count of identities logged is kept under a mutex.
 */
#include "testpeers/server/session_events.h"

#include "transport/conn/errors.h"

namespace tamrel::testpeers::server {

void SessionEvents::OnDatagram(std::string_view carrier, const base::AddrPort& from, transport::ConstBytes datagram) {
  if (!handshaker_.IsHello(datagram)) return;
  if (base::Error refused = handshaker_.VerifyHello(datagram)) {
    log_.Linef("hello refused {} {}: {}", carrier, from.String(), refused.Message());
  } else {
    log_.Linef("handshake {} {}", carrier, from.String());
  }
}

void SessionEvents::FlushIdentities() {
  const TunnelServer* server = server_.load();
  if (server == nullptr) return;
  // Held over both the snapshot and the printing, so two readers cannot log one message twice:
  // with 2 logged and 3 recorded, the first prints index 2 and the next finds nothing new.
  std::lock_guard lock(mu_);
  const std::vector<IdentityMessage> identities = server->Identities();
  for (; identitiesLogged_ < identities.size(); ++identitiesLogged_) {
    const IdentityMessage& identity = identities[identitiesLogged_];
    log_.Linef("identity session {:016x} user '{}' name '{}' client '{}' lease '{}'{}", identity.sessionId,
               Printable(identity.userId), Printable(identity.userName), Printable(identity.clientType),
               Printable(identity.leaseRef), identity.wellFormed ? "" : " (malformed)");
  }
}

base::Result<transport::PacketRead> LoggedConn::ReadFrom(transport::MutableBytes buffer) {
  // The server has handled the last datagram by the time it asks for the next.
  events_.FlushIdentities();
  auto read = inner_->ReadFrom(buffer);
  if (!read) {
    if (!transport::IsTimeout(read.error())) OnEnd(read.error());
    return read;
  }
  events_.OnDatagram(carrier_, client_.value_or(read->from), transport::ConstBytes(buffer.data(), read->n));
  return read;
}

// inner is copied into the base, not moved, because carriage_ is bound from it afterwards; the
// base's copy keeps that object alive.
LoggedCellConn::LoggedCellConn(std::shared_ptr<transport::CellConn> inner, std::string carrier,
                               base::AddrPort client, SessionEvents& events)
    : LoggedConn(inner, std::move(carrier), client, events), carriage_(*inner) {}

void LoggedCellConn::OnEnd(const base::Error& why) {
  // Reads may fail again after the first failure, but the stream gets one close line.
  if (ended_.exchange(true)) return;
  events_.Log().Linef("close {} {}: {}", carrier_, client_->String(), why.Message());
}

}  // namespace tamrel::testpeers::server
