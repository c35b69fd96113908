#include "transport/client.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "protocol/handshake.h"
#include "transport/conn/errors.h"
#include "transport/conn/stream_carriage.h"

namespace tamrel::transport {

const base::Error ErrClientPSKRequired = base::NewError("tamrel/transport: psk required");

namespace {

// Clears the read deadline on every way out of the handshake.
class ReadDeadlineReset {
 public:
  explicit ReadDeadlineReset(PacketConn& conn) : conn_(conn) {}
  ~ReadDeadlineReset() {
    base::IgnoreError(conn_.SetReadDeadline(kNoDeadline),
                      "fails only once the connection is closed, when no deadline is left to matter");
  }

 private:
  PacketConn& conn_;
};

}  // namespace

base::Result<Client> NewClient(std::span<const std::uint8_t> psk) {
  if (psk.empty()) return base::Fail(ErrClientPSKRequired);
  return Client(psk);
}

Client::~Client() { base::Wipe(psk_); }

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    base::Wipe(psk_);
    psk_ = std::move(other.psk_);
    hsTimeout_ = other.hsTimeout_;
    tunnelClock_ = other.tunnelClock_;
  }
  return *this;
}

void Client::SetHandshakeTimeout(std::chrono::nanoseconds timeout) {
  if (timeout > std::chrono::nanoseconds::zero()) hsTimeout_ = timeout;
}

base::Result<std::shared_ptr<Tunnel>> Client::Handshake(std::shared_ptr<PacketConn> conn,
                                                        const base::AddrPort& remote) {
  auto hs = protocol::NewClientHandshaker(psk_);
  if (!hs) return base::Fail(hs.error());
  const std::vector<std::uint8_t> hello = hs->Hello();
  if (auto sent = conn->WriteTo(hello, remote); !sent) return base::Fail(sent.error());

  // A datagram can be lost or forged by anyone who reaches the port, so there
  // the hello is resent on a fixed schedule and a reply that fails its MAC is
  // passed over. A stream loses nothing and its reply comes from the peer we
  // dialled: a second hello there would only make the server start a second
  // session, so the hello goes once and a bad reply ends the handshake.
  const bool datagram = dynamic_cast<StreamCarriage*>(conn.get()) == nullptr;
  auto timeout = hsTimeout_ > std::chrono::nanoseconds::zero() ? hsTimeout_ : handshakeTimeout;
  base::SteadyTime now = std::chrono::steady_clock::now();
  const base::SteadyTime deadline = now + timeout;
  base::SteadyTime resendAt = datagram ? now + helloResendInterval : deadline;
  ReadDeadlineReset reset(*conn);

  std::vector<std::uint8_t> buffer(handshakeReadBufferSize);
  std::vector<base::Bytes> stash;
  std::span<const std::uint8_t> reply;
  while (true) {
    now = std::chrono::steady_clock::now();
    if (datagram && now >= resendAt && now < deadline) {
      // Whatever arrived meanwhile: junk must not hold back the resend.
      if (auto sent = conn->WriteTo(hello, remote); !sent) return base::Fail(sent.error());
      resendAt = now + helloResendInterval;
    }
    auto wait = std::min(resendAt, deadline) - now;
    if (wait <= std::chrono::nanoseconds::zero()) return base::Fail(base::ErrDeadlineExceeded);
    if (base::Error err = conn->SetReadDeadline(now + wait)) return base::Fail(err);
    auto read = conn->ReadFrom(buffer);
    if (!read) {
      if (!IsTimeout(read.error()) || std::chrono::steady_clock::now() >= deadline) return base::Fail(read.error());
      continue;
    }
    std::span<const std::uint8_t> datagram_bytes(buffer.data(), read->n);
    if (hs->IsReply(datagram_bytes)) {
      if (!datagram || !hs->VerifyReply(datagram_bytes)) {
        reply = datagram_bytes;
        break;
      }
      continue;
    }
    if (stash.size() < handshakeStashMax) stash.emplace_back(datagram_bytes.begin(), datagram_bytes.end());
  }

  auto session = hs->Finish(reply);
  if (!session) return base::Fail(session.error());
  auto tunnel = std::make_shared<Tunnel>(std::move(*session), std::move(conn), remote, tunnelClock_);
  tunnel->QueueEarlyFrames(stash);
  return tunnel;
}

}  // namespace tamrel::transport
