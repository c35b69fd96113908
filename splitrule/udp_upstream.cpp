#include "splitrule/udp_upstream.h"

#include <algorithm>
#include <array>

#include "base/bytes.h"
#include "base/context.h"
#include "base/random.h"
#include "splitrule/dns_message.h"
#include "transport/conn/errors.h"
#include "transport/conn/resolve.h"
#include "transport/conn/udp.h"

namespace tamrel::splitrule {

const base::Error ErrDNSServerNoAnswer = base::NewError("dns upstream no answer");
const base::Error ErrDNSUpstreamSocketUnavailable = base::NewError("DNS upstream socket unavailable");

namespace {

constexpr std::size_t kDNSHeaderLen = 12;
constexpr std::ptrdiff_t kQuestionTypeAndClassLen = 4;
constexpr std::uint32_t kMessageIDs = 65536;

// Read failures of the shared socket that leave it usable, as Winsock numbers
// (a Linux errno counts through its Winsock number). An ICMP error from one
// unreachable server lands on the shared socket and must not end the upstream
// for every other server.
constexpr std::array<std::int64_t, 9> kTemporaryReadWinsockCodes = {
    transport::kWSAEINTR,       transport::kWSAEWOULDBLOCK,  transport::kWSAETIMEDOUT,
    transport::kWSAECONNRESET,  transport::kWSAECONNREFUSED, transport::kWSAEHOSTUNREACH,
    transport::kWSAENETUNREACH, transport::kWSAENETDOWN,     transport::kWSAENOBUFS};

std::uint16_t MessageID(std::span<const std::uint8_t> m) { return base::Uint16(m.data()); }

// "host:port" for the server text: an address gets port 53 (in brackets when
// it holds a colon), a bare host name too; a text with a port stays as it is.
std::string dnsServerAddress(std::string_view server) {
  if (auto addr = base::ParseAddr(server)) {
    std::string text = addr->String();
    return text.find(':') == std::string::npos ? text + ":53" : "[" + text + "]:53";
  }
  if (server.find(':') == std::string_view::npos) return std::string(server) + ":53";
  return std::string(server);
}

bool IsIPv4(const base::Addr& a) { return a.Is4() || a.Is4In6(); }

// The datagram's first question is the query's: same name (both readers
// lower-case it), same type and class.
bool dnsResponseMatchesQuestion(std::span<const std::uint8_t> query, std::span<const std::uint8_t> datagram) {
  auto q = parseDNSQuery(query);
  auto r = parseDNSQueryResponse(datagram);
  if (!q || !r || q->name != r->name) return false;
  const auto query_end = query.begin() + static_cast<std::ptrdiff_t>(q->end);
  const auto datagram_end = datagram.begin() + static_cast<std::ptrdiff_t>(r->end);
  return std::equal(query_end - kQuestionTypeAndClassLen, query_end, datagram_end - kQuestionTypeAndClassLen);
}

// One query on a socket of the exchange's own: send it as it is and wait for
// its answer until the deadline.
base::Result<std::vector<std::uint8_t>> udpExchangeOn(transport::PacketConn& sock, const base::AddrPort& server,
                                                      std::span<const std::uint8_t> query, std::uint16_t wantedID,
                                                      base::SteadyTime deadline) {
  if (auto err = sock.SetReadDeadline(deadline)) return base::Fail(err);
  if (auto err = sock.SetWriteDeadline(deadline)) return base::Fail(err);
  if (auto sent = sock.WriteTo(query, server); !sent) return base::Fail(sent.error());
  std::vector<std::uint8_t> buf(dnsReceiveBufferSize);
  for (;;) {
    auto got = sock.ReadFrom(buf);
    if (!got) return base::Fail(ErrDNSServerNoAnswer);
    if (!got->from.IsValid()) continue;
    std::span<const std::uint8_t> datagram(buf.data(), got->n);
    if (dnsResponseMatchesExchange(query, datagram, server, got->from, wantedID)) {
      return std::vector<std::uint8_t>(datagram.begin(), datagram.end());
    }
  }
}

base::Result<base::AddrPort> SystemResolveUDP(const std::string& address, std::chrono::nanoseconds timeout) {
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), timeout);
  auto addr = transport::ResolveUDPAddrWithContext(ctx, address);
  cancel();
  return addr;
}

}  // namespace

bool temporaryDNSReadError(const base::Error& err) {
  if (!err || base::Is(err, transport::ErrClosed)) return false;
  if (transport::IsTimeout(err)) return true;
  auto code = transport::WinsockCode(err);
  return code && std::ranges::find(kTemporaryReadWinsockCodes, *code) != kTemporaryReadWinsockCodes.end();
}

bool dnsResponseMatchesExchange(std::span<const std::uint8_t> query, std::span<const std::uint8_t> datagram,
                                const base::AddrPort& server, const base::AddrPort& sender,
                                std::uint16_t wantedID) {
  if (server.IsValid() && sender.IsValid() &&
      (server.Address().Unmap() != sender.Address().Unmap() || server.Port() != sender.Port())) {
    return false;
  }
  if (datagram.size() < kDNSHeaderLen || MessageID(datagram) != wantedID) return false;
  return dnsResponseMatchesQuestion(query, datagram);
}

base::Result<std::unique_ptr<UDPUpstream>> NewUDPUpstreamWithOptions(UDPUpstreamOptions options) {
  const base::AddrPort any4(base::Addr::V4(0, 0, 0, 0), 0);
  std::shared_ptr<transport::PacketConn> conn;
  if (options.ListenUDP) {
    auto made = options.ListenUDP(any4);
    if (!made) return base::Fail(made.error());
    if (!*made) return base::Fail(ErrDNSUpstreamSocketUnavailable);
    conn = std::move(*made);
  } else {
    auto made = transport::ListenUDP(any4);
    if (!made) return base::Fail(made.error());
    conn = std::move(*made);
  }
  return std::unique_ptr<UDPUpstream>(new UDPUpstream(std::move(options), std::move(conn)));
}

UDPUpstream::UDPUpstream(UDPUpstreamOptions options, ConnPtr conn)
    : options_(std::move(options)), conn_(conn) {
  reader_ = std::jthread([this, conn = std::move(conn)] { readResponses(conn); });
}

UDPUpstream::~UDPUpstream() {
  base::IgnoreError(Close(), "nobody is left to hear how the shared socket closed");
  reader_.join();
}

std::uint16_t UDPUpstream::LocalPort() {
  std::lock_guard lock(mu_);
  return conn_ ? conn_->LocalAddr().Port() : 0;
}

base::Result<std::vector<std::uint8_t>> UDPUpstream::Exchange(std::string_view server,
                                                              std::span<const std::uint8_t> query,
                                                              std::chrono::nanoseconds timeout) {
  if (!parseDNSQuery(query)) return base::Fail(ErrDNSServerNoAnswer);
  const std::string address = dnsServerAddress(server);
  const base::SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  auto resolved = options_.ResolveUDP ? options_.ResolveUDP(address, timeout) : SystemResolveUDP(address, timeout);
  if (!resolved) return base::Fail(resolved.error());
  if (!resolved->IsValid()) return base::Fail(ErrDNSServerNoAnswer);

  ConnPtr conn;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(transport::ErrClosed);
    conn = conn_;
  }
  if (std::chrono::steady_clock::now() >= deadline) return base::Fail(ErrDNSServerNoAnswer);
  if (conn && IsIPv4(resolved->Address())) {
    return exchangeShared(conn, base::AddrPort(resolved->Address().Unmap(), resolved->Port()), query, deadline);
  }
  return exchangeOwnSocket(*resolved, query, deadline);
}

base::Result<std::vector<std::uint8_t>> UDPUpstream::exchangeShared(const ConnPtr& conn, const base::AddrPort& server,
                                                                    std::span<const std::uint8_t> query,
                                                                    base::SteadyTime deadline) {
  std::uint8_t random[2];
  if (auto err = base::RandomBytes(random)) return base::Fail(err);
  std::uint16_t id = base::Uint16(random);

  auto req = std::make_shared<dnsUpstreamRequest>();
  req->server = server;
  req->query.assign(query.begin(), query.end());
  req->originalID = MessageID(query);
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(transport::ErrClosed);
    std::uint32_t tried = 0;
    while (tried < kMessageIDs && pending_.contains(id)) {
      ++id;
      ++tried;
    }
    if (tried == kMessageIDs) return base::Fail(ErrDNSServerNoAnswer);
    pending_.emplace(id, req);
  }
  struct Unregister {
    UDPUpstream* up;
    std::uint16_t id;
    const RequestPtr& req;
    ~Unregister() {
      std::lock_guard lock(up->mu_);
      if (auto it = up->pending_.find(id); it != up->pending_.end() && it->second == req) up->pending_.erase(it);
    }
  } unregister{this, id, req};

  std::vector<std::uint8_t> packet = req->query;
  base::PutUint16(packet.data(), id);
  if (auto err = acquireDNSWrite(deadline)) return base::Fail(err);
  base::Error err = conn->SetWriteDeadline(deadline);
  if (!err) {
    if (auto sent = conn->WriteTo(packet, server); !sent) err = sent.error();
  }
  releaseDNSWrite();
  if (err) return base::Fail(err);

  std::unique_lock lock(req->m);
  req->cv.wait_until(lock, deadline, [&] { return req->response.has_value() || req->closed; });
  if (req->response) return std::move(*req->response);
  if (req->closed) return base::Fail(transport::ErrClosed);
  return base::Fail(ErrDNSServerNoAnswer);
}

base::Result<std::vector<std::uint8_t>> UDPUpstream::exchangeOwnSocket(const base::AddrPort& server,
                                                                       std::span<const std::uint8_t> query,
                                                                       base::SteadyTime deadline) {
  ConnPtr sock;
  if (options_.ListenUDP) {
    auto made = options_.ListenUDP(server);
    if (!made) return base::Fail(made.error());
    if (!*made) return base::Fail(ErrDNSServerNoAnswer);
    sock = std::move(*made);
  } else {
    // Connected, so the system hears only the server and a refusal ends the
    // exchange at once instead of at its deadline.
    auto made = transport::DialUDP(server);
    if (!made) return base::Fail(made.error());
    sock = std::move(*made);
  }
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      base::IgnoreError(sock->Close(), "the socket never carried a query; the exchange ends closed");
      return base::Fail(transport::ErrClosed);
    }
    extra_.insert(sock);
  }
  auto result = udpExchangeOn(*sock, server, query, MessageID(query), deadline);
  {
    std::lock_guard lock(mu_);
    extra_.erase(sock);
  }
  base::IgnoreError(sock->Close(), "the exchange's outcome is already decided");
  return result;
}

base::Error UDPUpstream::acquireDNSWrite(base::SteadyTime deadline) {
  std::unique_lock lock(signalMu_);
  signalCv_.wait_until(lock, deadline, [&] { return !writing_ || done_; });
  if (done_) return transport::ErrClosed;
  if (writing_ || std::chrono::steady_clock::now() >= deadline) return ErrDNSServerNoAnswer;
  writing_ = true;
  return {};
}

void UDPUpstream::releaseDNSWrite() {
  {
    std::lock_guard lock(signalMu_);
    writing_ = false;
  }
  signalCv_.notify_all();
}

void UDPUpstream::readResponses(ConnPtr conn) {
  std::vector<std::uint8_t> buf(dnsReceiveBufferSize);
  for (;;) {
    auto got = conn->ReadFrom(buf);
    if (!got) {
      if (!temporaryDNSReadError(got.error())) break;
      std::unique_lock lock(signalMu_);
      if (signalCv_.wait_for(lock, dnsTemporaryReadPause, [&] { return done_; })) break;
      continue;
    }
    if (got->n < kDNSHeaderLen || !got->from.IsValid()) continue;
    deliver(std::span<const std::uint8_t>(buf.data(), got->n), got->from);
  }
  base::IgnoreError(Close(), "the reader task has no caller to report the close to");
}

void UDPUpstream::deliver(std::span<const std::uint8_t> datagram, const base::AddrPort& sender) {
  const std::uint16_t id = MessageID(datagram);
  RequestPtr req;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end() || !dnsResponseMatchesExchange(it->second->query, datagram, it->second->server, sender, id)) {
      return;
    }
    req = std::move(it->second);
    pending_.erase(it);
  }
  std::vector<std::uint8_t> answer(datagram.begin(), datagram.end());
  base::PutUint16(answer.data(), req->originalID);
  {
    std::lock_guard lock(req->m);
    req->response = std::move(answer);
  }
  req->cv.notify_one();
}

base::Error UDPUpstream::Close() {
  ConnPtr conn;
  std::unordered_set<ConnPtr> extra;
  std::vector<RequestPtr> waiting;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    conn = std::move(conn_);
    extra = std::move(extra_);
    for (auto& [id, req] : pending_) waiting.push_back(req);
  }
  {
    std::lock_guard lock(signalMu_);
    done_ = true;
  }
  signalCv_.notify_all();
  for (auto& req : waiting) {
    {
      std::lock_guard lock(req->m);
      req->closed = true;
    }
    req->cv.notify_all();
  }
  for (auto& sock : extra) {
    base::IgnoreError(sock->Close(), "only the shared socket's close result is reported");
  }
  return conn ? conn->Close() : base::Error();
}

}  // namespace tamrel::splitrule
