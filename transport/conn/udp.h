// UDP sockets: the unconnected socket of the datagram carriers, one bound to
// a chosen local address for test peers, and one connected to a single peer.
// Datagrams already queued on a socket can be taken in one call (draining).
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "transport/conn/conn.h"
#include "transport/conn/frame_drainer.h"

namespace tamrel::transport {

class NetFd;

// One datagram of a batch read: the caller's buffer, and what landed in it.
struct BatchedDatagram {
  MutableBytes buffer;
  std::size_t n = 0;
  base::AddrPort from;
};

class UDPConn final : public PacketConn, public FrameDrainer {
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

  // The datagrams queued on the socket, up to max (at most udpDrainMax),
  // taken in one system call without waiting, from whichever sender ReadFrom
  // would have taken them. An error met there (a refusal reported by the
  // peer's host) is given by the next ReadFrom; a closed socket drains
  // nothing, and its next ReadFrom says so. One reader at a time, like
  // ReadFrom.
  std::vector<base::Bytes> DrainFrames(std::size_t max) override;
  void RecycleFrames(std::vector<base::Bytes>& frames) override;

  // Waits as ReadFrom does for the first datagram and takes, in the same
  // system call, those queued behind it, up to datagrams.size() (at most
  // udpBatchMax); gives how many it filled, in arrival order. A datagram
  // longer than its buffer is cut, as ReadFrom cuts it. For a server that
  // answers many senders on one socket; one reader at a time, like ReadFrom.
  base::Result<std::size_t> ReadBatchFrom(std::span<BatchedDatagram> datagrams);
  // Sends the packets, in order, to one address in as few system calls as
  // the system takes, waiting for room as WriteTo does. Stops at the first
  // failure and gives it; the packets before it have gone out.
  base::Error WriteBatchTo(std::span<const ConstBytes> packets, const base::AddrPort& to);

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

  struct DrainSlots;
  // Gives the first count slots a buffer (from the pool where it has one) and
  // points their headers at it.
  void FillSlots(DrainSlots& slots, std::size_t count);

  std::unique_ptr<NetFd> fd_;
  int family_;  // of the socket: where IPv4 peers go as mapped addresses
  base::AddrPort local_;
  base::AddrPort remote_;  // the connected peer; invalid when unconnected

  // The read side's, under the socket's read turn: where a drain receives,
  // made at the first one, and the error it met for the next ReadFrom.
  std::unique_ptr<DrainSlots> drainSlots_;
  int deferredReadErrno_ = 0;
  // Buffers handed back, for the slots to take.
  std::mutex poolMu_;
  std::vector<base::Bytes> pool_;
};

// Datagrams taken by one DrainFrames at most.
inline constexpr std::size_t udpDrainMax = 32;
// Datagrams one ReadBatchFrom fills, or one system call of WriteBatchTo
// sends, at most.
inline constexpr std::size_t udpBatchMax = 32;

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
