#include "testpeers/http/scripted_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <httplib.h>
#include <openssl/ssl.h>

namespace tamrel::testpeers {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kDefaultContentType = "text/plain";
constexpr std::chrono::seconds kStartTimeout{5};
constexpr std::chrono::milliseconds kStartPoll{1};

// Headers cpp-httplib puts among the request's own to describe the socket.
constexpr std::array kLibraryHeaders{"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int Port(const sockaddr_in& address) { return ntohs(address.sin_port); }

// The server's socket of the connection request came in on. cpp-httplib
// does not hand it to handlers; on loopback the pair of ports names it.
int ConnectionSocket(const httplib::Request& request) {
  if (request.ssl) return SSL_get_fd(request.ssl);
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd == dirfd(dir) || !std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    sockaddr_in local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    if (Port(local) == request.local_port && Port(peer) == request.remote_port) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool IsRedirectStatus(int status) { return status >= 300 && status < 400; }

std::unique_ptr<httplib::Server> MakeServer(const std::optional<TLSServerOptions>& tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  TLSServerOptions options = *tls;
  return std::make_unique<httplib::SSLServer>([options](SSL_CTX& ctx) {
    if (options.maxVersion && SSL_CTX_set_max_proto_version(&ctx, options.maxVersion) != 1) return false;
    return SSL_CTX_use_certificate_chain_file(&ctx, options.certFile.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_check_private_key(&ctx) == 1;
  });
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

base::Result<std::unique_ptr<ScriptedServer>> ScriptedServer::Start(ScriptedServerOptions options) {
  auto server = MakeServer(options.tls);
  if (!server->is_valid()) return base::Fail(base::NewError("scripted server: TLS certificate or key not usable"));
  std::unique_ptr<ScriptedServer> scripted(new ScriptedServer(std::move(server), options.tls.has_value()));
  scripted->onRequest_ = std::move(options.onRequest);
  scripted->port_ = scripted->server_->bind_to_any_port(kHost);
  if (scripted->port_ <= 0) return base::Fail(base::NewError("scripted server: cannot listen on 127.0.0.1"));
  scripted->listener_ = std::jthread([server = scripted->server_.get()] { server->listen_after_bind(); });
  // cpp-httplib's stop does nothing before its accept loop runs, which would
  // leave Stop waiting on that loop for ever.
  auto giveUp = std::chrono::steady_clock::now() + kStartTimeout;
  while (!scripted->server_->is_running()) {
    if (std::chrono::steady_clock::now() > giveUp) return base::Fail(base::NewError("scripted server: did not start"));
    std::this_thread::sleep_for(kStartPoll);
  }
  return scripted;
}

ScriptedServer::ScriptedServer(std::unique_ptr<httplib::Server> server, bool tls)
    : server_(std::move(server)), tls_(tls) {
  // One request per connection: a stop never waits for an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { Serve(request, response); };
  const std::string anyPath = ".*";
  server_->Get(anyPath, handler)
      .Post(anyPath, handler)
      .Put(anyPath, handler)
      .Patch(anyPath, handler)
      .Delete(anyPath, handler)
      .Options(anyPath, handler);
}

ScriptedServer::~ScriptedServer() { Stop(); }

std::string ScriptedServer::BaseURL() const {
  return std::string(tls_ ? "https" : "http") + "://" + kHost + ":" + std::to_string(port_);
}

void ScriptedServer::Script(const std::string& path, Reply reply) { Script(path, std::vector<Reply>{std::move(reply)}); }

void ScriptedServer::Script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(replies);
  served_[path] = 0;
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  stopping_.notify_all();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

Reply ScriptedServer::NextReply(const std::string& path) {
  std::lock_guard lock(mu_);
  auto script = scripts_.find(path);
  if (script == scripts_.end() || script->second.empty()) {
    return Reply{.status = 404, .body = "no reply scripted for " + path};
  }
  std::size_t& served = served_[path];
  const Reply& reply = script->second[std::min(served, script->second.size() - 1)];
  ++served;
  return reply;
}

bool ScriptedServer::Wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  return !stopping_.wait_for(lock, delay, [this] { return stopped_; });
}

void ScriptedServer::Serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest record{.method = request.method, .body = request.body, .time = std::chrono::steady_clock::now()};
  std::string_view target = request.target;
  auto question = target.find('?');
  record.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) record.query = std::string(target.substr(question + 1));
  for (const auto& [name, value] : request.headers) {
    bool fromLibrary = std::any_of(kLibraryHeaders.begin(), kLibraryHeaders.end(),
                                   [&](const char* own) { return name == own; });
    if (!fromLibrary) record.headers.emplace_back(name, value);
  }
  std::string path = record.path;
  if (onRequest_) onRequest_(record);
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(record));
  }

  Reply reply = NextReply(path);
  bool stoppedWaiting = reply.delay > std::chrono::milliseconds::zero() && !Wait(reply.delay);
  // A reply cut short by a stop is no reply at all, not an empty one.
  if (stoppedWaiting || reply.drop == Reply::Drop::beforeReply) {
    if (int fd = ConnectionSocket(request); fd >= 0) shutdown(fd, SHUT_RDWR);
    return;
  }

  response.status = reply.status;
  if (!reply.redirectTo.empty()) {
    if (!IsRedirectStatus(response.status)) response.status = 302;
    response.set_header("Location", reply.redirectTo);
  }
  std::string contentType = kDefaultContentType;
  for (const auto& [name, value] : reply.headers) {
    if (EqualFold(name, "Content-Type")) {
      contentType = value;
    } else {
      response.set_header(name, value);
    }
  }
  if (reply.drop == Reply::Drop::midBody) {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    response.set_content_provider(body->size(), contentType,
                                  [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    // Returning false makes cpp-httplib close the
                                    // connection short of the announced length.
                                    sink.write(body->data(), body->size() / 2);
                                    return false;
                                  });
    return;
  }
  response.set_content(reply.body, contentType);
}

}  // namespace tamrel::testpeers
