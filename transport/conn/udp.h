// UDP sockets: the unconnected socket of the datagram carriers, one bound to
// a chosen local address for test peers, and one connected to a single peer.
#pragma once

#include <memory>

#include "transport/conn/conn.h"

namespace tamrel::transport {

class NetFd;

class UDPConn final : public PacketConn {
 public:
  ~UDPConn() override;

  // Senders on IPv4 come back as plain IPv4 addresses, also on a dual-stack
  // socket.
  base::Result<PacketRead> ReadFrom(MutableBytes buffer) override;
  base::Result<std::size_t> WriteTo(ConstBytes packet, const base::AddrPort& to) override;
  base::Error SetReadDeadline(base::SteadyTime deadline) override;
  base::Error SetWriteDeadline(base::SteadyTime deadline) override;
  base::Error Close() override;
  base::AddrPort LocalAddr() const override;

  // The socket's receive and send buffers, in bytes. The system caps a size
  // above its limit without failing, so this fails only on a closed socket.
  base::Error SetReadBuffer(int bytes);
  base::Error SetWriteBuffer(int bytes);

  // The socket, for socket options; valid until Close.
  int Fd() const;

 private:
  friend base::Result<std::unique_ptr<UDPConn>> ListenUDPWithOptions(const base::AddrPort&);
  friend base::Result<std::unique_ptr<UDPConn>> ListenUDP(const base::AddrPort&);
  friend base::Result<std::unique_ptr<UDPConn>> DialUDP(const base::AddrPort&);
  UDPConn(std::unique_ptr<NetFd> fd, bool dual_stack, base::AddrPort remote = {});
  base::Error SetSocketOption(int name, int value);

  std::unique_ptr<NetFd> fd_;
  int family_;  // of the socket: where IPv4 peers go as mapped addresses
  base::AddrPort local_;
  base::AddrPort remote_;  // the connected peer; invalid when unconnected
};

// An unconnected socket on an ephemeral port of every local address (dual
// stack where the system has IPv6, else IPv4). The peer it will talk to does
// not influence the socket. Failures come back unchanged
// ("listen udp :0: socket: ...").
base::Result<std::unique_ptr<UDPConn>> ListenUDPWithOptions(const base::AddrPort& peer);

// A socket bound to local exactly (port 0 picks a free one), e.g. 127.0.0.1:0.
base::Result<std::unique_ptr<UDPConn>> ListenUDP(const base::AddrPort& local);

// A socket connected to remote, on a free port of remote's family (an
// IPv4-mapped remote is dialled as IPv4): the system passes it only the
// remote's datagrams and reports the remote's refusal ("connection refused")
// on the next read or write. WriteTo always sends to the remote. Failures
// come back unchanged ("dial udp [::1]:53: connect: ...").
base::Result<std::unique_ptr<UDPConn>> DialUDP(const base::AddrPort& remote);

}  // namespace tamrel::transport
