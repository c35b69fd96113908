#include "transport/quic/quic_loop.h"

#include <algorithm>

#include "transport/conn/errors.h"

namespace tamrel::transport {

namespace {

// Large enough for any datagram; QUIC's own are at most QuicEngine::kMaxDatagram.
constexpr std::size_t kReceiveBuffer = 65536;

}  // namespace

void QuicSocket::Send(ConstBytes datagram, const base::AddrPort& to) {
  // A datagram that cannot go out is lost like any other; QUIC resends.
  [[maybe_unused]] auto sent = udp->WriteTo(datagram, to);
}

void QuicSocket::Wake() {
  wakes.fetch_add(1);
  base::IgnoreError(udp->SetReadDeadline(std::chrono::steady_clock::now()),
                    "fails only once the socket is closed, when the loop has nothing left to look at");
}

QuicLoop::QuicLoop(std::unique_ptr<UDPConn> udp, Accept accept)
    : socket_(std::make_shared<QuicSocket>(std::move(udp))),
      local_(socket_->udp->LocalAddr()),
      accept_(std::move(accept)),
      thread_([this](std::stop_token stop) { Run(stop); }) {}

QuicLoop::~QuicLoop() { Stop(); }

void QuicLoop::Stop() {
  thread_.request_stop();
  base::IgnoreError(socket_->udp->Close(), "stopping twice finds the socket closed already");
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  sessions_.clear();
}

void QuicLoop::Add(const base::AddrPort& peer, std::shared_ptr<QuicSession> session) {
  {
    std::lock_guard lock(mu_);
    sessions_[peer] = std::move(session);
  }
  socket_->Wake();
}

void QuicLoop::Remove(const base::AddrPort& peer, const QuicSession* session) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(peer);
  if (it != sessions_.end() && it->second.get() == session) sessions_.erase(it);
}

std::function<void(ConstBytes)> QuicLoop::SendTo(const base::AddrPort& peer) const {
  return [socket = socket_, peer](ConstBytes datagram) { socket->Send(datagram, peer); };
}

std::function<void()> QuicLoop::Waker() const {
  return [socket = socket_] { socket->Wake(); };
}

std::vector<std::shared_ptr<QuicSession>> QuicLoop::Sessions() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<QuicSession>> out;
  out.reserve(sessions_.size());
  for (auto& [peer, session] : sessions_) out.push_back(session);
  return out;
}

void QuicLoop::Dispatch(ConstBytes datagram, const base::AddrPort& from) {
  std::shared_ptr<QuicSession> session;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(from);
    if (it != sessions_.end()) session = it->second;
  }
  // A connection that is over gives its sender's address up to a new one:
  // the system reuses ephemeral ports.
  if ((!session || session->Ended()) && accept_) {
    if (auto fresh = accept_(datagram, from)) {
      session = std::move(fresh);
      std::lock_guard lock(mu_);
      sessions_[from] = session;
    }
  }
  if (session) session->OnDatagram(datagram, from);
}

void QuicLoop::Run(std::stop_token stop) {
  constexpr base::SteadyTime kNever = base::SteadyTime::max();
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  UDPConn& udp = *socket_->udp;
  // The socket's read deadline as last set; kNever for none. A later timer
  // leaves an earlier deadline in place: it fires early and is re-armed then.
  base::SteadyTime armed = kNever;
  bool deadline_valid = false;
  std::uint64_t seen_wakes = 0;
  while (!stop.stop_requested()) {
    std::uint64_t wakes = socket_->wakes.load();
    base::SteadyTime next = kNever;
    for (auto& session : Sessions()) {
      auto timer = session->NextTimer();
      if (timer) next = std::min(next, *timer);
    }
    if (!deadline_valid || wakes != seen_wakes || next < armed) {
      base::IgnoreError(udp.SetReadDeadline(next == kNever ? kNoDeadline : next),
                        "fails only once the socket is closed, which the read below reports");
      armed = next;
      seen_wakes = wakes;
      deadline_valid = true;
    }
    // A wake that raced with arming the deadline: look again.
    if (socket_->wakes.load() != wakes) continue;
    auto got = udp.ReadFrom(buffer);
    if (got) {
      Dispatch(ConstBytes(buffer.data(), got->n), got->from);
      continue;
    }
    if (base::Is(got.error(), ErrClosed)) break;
    if (IsTimeout(got.error())) {
      deadline_valid = false;
      for (auto& session : Sessions()) session->OnTimer();
    }
  }
}

}  // namespace tamrel::transport
