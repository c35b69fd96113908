#include "transport/conn/resolve.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <list>
#include <mutex>
#include <thread>

#include "transport/conn/errors.h"
#include "transport/conn/sockaddr.h"

namespace tamrel::transport {

const base::Error ErrInvalidUDPPort = base::NewError("invalid UDP port");
const base::Error ErrNoValidUDPPeer = base::NewError("no valid resolved UDP peer");

namespace {

base::Error AddrError(std::string_view address, std::string_view why) {
  if (address.empty()) return base::NewError(std::string(why));
  return base::Errorf("address {}: {}", address, why);
}

}  // namespace

base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(AddrError(hostport, kMissingPort));
  std::string_view host;
  std::size_t no_open_from = 0, no_close_from = 0;
  if (hostport.front() == '[') {
    std::size_t end = hostport.find(']');
    if (end == std::string_view::npos) return base::Fail(AddrError(hostport, "missing ']' in address"));
    if (end + 1 == hostport.size()) return base::Fail(AddrError(hostport, kMissingPort));
    if (end + 1 != colon) {
      return base::Fail(AddrError(hostport, hostport[end + 1] == ':' ? kTooManyColons : kMissingPort));
    }
    host = hostport.substr(1, end - 1);
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return base::Fail(AddrError(hostport, kTooManyColons));
  }
  if (hostport.find('[', no_open_from) != std::string_view::npos) {
    return base::Fail(AddrError(hostport, "unexpected '[' in address"));
  }
  if (hostport.find(']', no_close_from) != std::string_view::npos) {
    return base::Fail(AddrError(hostport, "unexpected ']' in address"));
  }
  return std::pair{std::string(host), std::string(hostport.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

base::Result<std::vector<base::Addr>> SystemLookupIP(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    base::Error cause;
    if (rc == EAI_NONAME || rc == EAI_NODATA) {
      cause = ErrNoSuchHost;
    } else if (rc == EAI_SYSTEM) {
      cause = ErrnoError(errno);
    } else {
      std::string text = ::gai_strerror(rc);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      cause = base::NewError(std::move(text));
    }
    return base::Fail(base::Wrap(cause, fmt::format("lookup {}", host)));
  }
  std::vector<base::Addr> addrs;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    base::Addr addr = FromSockAddr(ai->ai_addr, ai->ai_addrlen).Address();
    if (addr.IsValid() && std::find(addrs.begin(), addrs.end(), addr) == addrs.end()) addrs.push_back(addr);
  }
  ::freeaddrinfo(list);
  if (addrs.empty()) return base::Fail(base::Wrap(ErrNoSuchHost, fmt::format("lookup {}", host)));
  return addrs;
}

namespace {

// One lookup shared by its worker and its waiter; the eventfd turns readable
// when the result is in. Whoever lets go last frees it.
struct LookupJob {
  int done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mu;
  std::optional<base::Result<std::vector<base::Addr>>> result;
  std::atomic<bool> finished{false};
  ~LookupJob() {
    if (done_fd >= 0) ::close(done_fd);
  }
};

// The worker threads of lookups, abandoned or not. Finished ones are joined
// when the next lookup starts; the rest when the process ends (an abandoned
// system lookup ends within the resolver's own time limit).
class LookupWorkers {
 public:
  void Start(std::shared_ptr<LookupJob> job, LookupFunc lookup, std::string host) {
    std::lock_guard lock(mu_);
    workers_.remove_if([](const Worker& w) { return w.job->finished.load(); });
    auto body = [job, lookup = std::move(lookup), host = std::move(host)] {
      auto result = lookup(host);
      {
        std::lock_guard job_lock(job->mu);
        job->result = std::move(result);
      }
      std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(job->done_fd, &one, sizeof one);
      job->finished.store(true);
    };
    workers_.push_back(Worker{job, std::jthread(std::move(body))});
  }

 private:
  struct Worker {
    std::shared_ptr<LookupJob> job;
    std::jthread thread;
  };
  std::mutex mu_;
  std::list<Worker> workers_;
};

LookupWorkers& Workers() {
  static LookupWorkers workers;
  return workers;
}

}  // namespace

base::Result<std::vector<base::Addr>> LookupIPContext(const base::Context& ctx, const std::string& host,
                                                      const LookupFunc& lookup) {
  auto ended = [&](const base::Error& err) { return base::Fail(base::Wrap(err, fmt::format("lookup {}", host))); };
  // A context already done starts no lookup, so that it fails the same way
  // however quickly the lookup would have answered.
  if (base::Error err = ctx.Err()) return ended(err);
  auto job = std::make_shared<LookupJob>();
  if (job->done_fd < 0) return base::Fail(ErrnoError(errno, "eventfd"));
  Workers().Start(job, lookup, host);
  pollfd fds[2] = {{job->done_fd, POLLIN, 0}, {ctx.Fd(), POLLIN, 0}};
  for (;;) {
    {
      std::lock_guard lock(job->mu);
      if (job->result) return std::move(*job->result);
    }
    if (base::Error err = ctx.Err()) return ended(err);
    ::poll(fds, ctx.Fd() >= 0 ? 2 : 1, -1);
  }
}

base::Result<base::AddrPort> ResolveUDPAddrWithContext(const base::Context& ctx, std::string_view address,
                                                       const LookupFunc& lookup) {
  auto split = SplitHostPort(address);
  if (!split) return base::Fail(split.error());
  const auto& [host, port_text] = *split;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
      port > 65535) {
    return base::Fail(ErrInvalidUDPPort);
  }
  if (auto literal = base::ParseAddr(host)) return base::AddrPort(*literal, static_cast<std::uint16_t>(port));
  if (auto err = ctx.Err()) return base::Fail(err);
  auto addrs = LookupIPContext(ctx, host, lookup);
  if (!addrs) return base::Fail(addrs.error());
  if (addrs->empty() || !addrs->front().IsValid()) return base::Fail(ErrNoValidUDPPeer);
  return base::AddrPort(addrs->front(), static_cast<std::uint16_t>(port));
}

}  // namespace tamrel::transport
