/*
 * Runs an HTTP control plane for tests: a main origin, further origins added on request, and a
 * listener that resets the connections it accepts. The origins are ScriptedServers that answer by
 * path; ParseScript turns a JSON document into such replies, and EnvelopeReply builds the JSON
 * body with ok, data and error. The resetting listener has a thread of its own, which sleeps in
 * poll until a client connects or Stop writes to an eventfd. It is started on first use, while the
 * main origin is up before Start hands out the fake.
 */
#include "testpeers/http/fake_control_plane.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamrel::testpeers {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// Call it right after the call that failed, before any close: it reads errno, which later calls
// may overwrite.
base::Error SystemError(const std::string& what) {
  return base::NewError("fake control plane: " + what + ": " + std::strerror(errno));
}

}  // namespace

base::Result<std::unique_ptr<ResettingListener>> ResettingListener::Start() {
  int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) return base::Fail(SystemError("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, kLoopback, &address.sin_addr);
  socklen_t size = sizeof address;
  // The address goes in with port 0, so the system picks one and getsockname writes it back for
  // the constructor below. The chain stops at the first failure, which leaves errno from that
  // call.
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listenFd, SOMAXCONN) != 0 ||
      getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    auto err = SystemError("listen on 127.0.0.1");
    close(listenFd);
    return base::Fail(err);
  }
  int wakeFd = eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) {
    auto err = SystemError("eventfd");
    close(listenFd);
    return base::Fail(err);
  }
  std::unique_ptr<ResettingListener> listener(new ResettingListener(listenFd, wakeFd, ntohs(address.sin_port)));
  // Started last, when the object is complete; raw stays valid as the unique_ptr is moved, since
  // the object itself stays put.
  listener->loop_ = std::jthread([raw = listener.get()] { raw->Run(); });
  return listener;
}

ResettingListener::ResettingListener(int listenFd, int wakeFd, int port)
    : listenFd_(listenFd), wakeFd_(wakeFd), port_(port) {}

ResettingListener::~ResettingListener() {
  // Joins the loop before its descriptors are closed, as poll must not be left waiting on closed
  // ones.
  Stop();
  close(listenFd_);
  close(wakeFd_);
}

std::string ResettingListener::BaseURL() const { return std::string("http://") + kLoopback + ":" + std::to_string(port_); }

void ResettingListener::Stop() {
  // Makes a second Stop do nothing, such as the destructor's after an explicit one.
  if (!loop_.joinable()) return;
  const std::uint64_t one = 1;
  // Only a full eventfd refuses a write, and then the loop is woken already.
  [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
  loop_.join();
}

void ResettingListener::Run() {
  while (true) {
    pollfd fds[2] = {{.fd = listenFd_, .events = POLLIN, .revents = 0}, {.fd = wakeFd_, .events = POLLIN, .revents = 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the accept, so that Stop ends the loop even while clients keep connecting.
    // The eventfd is not read, so it stays readable once written.
    if (fds[1].revents != 0) return;
    int connection = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // A zero linger time makes close send a reset instead of a FIN.
    linger abort{.l_onoff = 1, .l_linger = 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(connection);
    ++accepted_;
  }
}

base::Result<std::unique_ptr<FakeControlPlane>> FakeControlPlane::Start(FakeControlPlaneOptions options) {
  std::unique_ptr<FakeControlPlane> fake(new FakeControlPlane(std::move(options)));
  auto main = fake->StartOrigin(fake->options_.scheme);
  if (!main) return base::Fail(main.error());
  fake->main_ = std::move(*main);
  return fake;
}

// An http origin is given no TLS options even when the fake has them, so one fake can have origins
// of both schemes.
base::Result<std::unique_ptr<ScriptedServer>> FakeControlPlane::StartOrigin(Scheme scheme) const {
  ScriptedServerOptions server;
  if (scheme == Scheme::https) {
    if (!options_.tls) return base::Fail(base::NewError("fake control plane: https needs a certificate and key"));
    server.tls = options_.tls;
  }
  return ScriptedServer::Start(std::move(server));
}

// With path /a and 2 hops, /a redirects to /a/1 and that to /a/2, which gives final; with 0 hops,
// /a gives final itself.
void FakeControlPlane::ScriptRedirectChain(const std::string& path, int hops, Reply final) {
  for (int hop = 0; hop < hops; ++hop) {
    std::string from = hop == 0 ? path : path + "/" + std::to_string(hop);
    Script(from, Reply{.status = 302, .redirectTo = path + "/" + std::to_string(hop + 1)});
  }
  Script(hops == 0 ? path : path + "/" + std::to_string(hops), std::move(final));
}

base::Result<ScriptedServer*> FakeControlPlane::AddOrigin(Scheme scheme) {
  auto origin = StartOrigin(scheme);
  if (!origin) return base::Fail(origin.error());
  // The caller gets a borrowed pointer; it stays valid as others_ grows, since only the owning
  // pointers move.
  others_.push_back(std::move(*origin));
  return others_.back().get();
}

base::Result<ResettingListener*> FakeControlPlane::Resetting() {
  // A failed start leaves resetting_ empty, so the next call tries again.
  if (!resetting_) {
    auto started = ResettingListener::Start();
    if (!started) return base::Fail(started.error());
    resetting_ = std::move(*started);
  }
  return resetting_.get();
}

void FakeControlPlane::Stop() {
  main_->Stop();
  for (auto& other : others_) other->Stop();
  if (resetting_) resetting_->Stop();
}

Reply EnvelopeReply(bool ok, const nlohmann::json& data, const std::string& error) {
  nlohmann::json envelope = {{"ok", ok}};
  // Null data leaves the key out, while an empty object is still written as {}.
  if (!data.is_null()) envelope["data"] = data;
  if (!error.empty()) envelope["error"] = error;
  return Reply{.body = envelope.dump(), .headers = {{"Content-Type", "application/json"}}};
}

namespace {

base::Error ScriptError(const std::string& path, const std::string& what) {
  return base::NewError("fake control plane: script for \"" + path + "\": " + what);
}

base::Result<Reply::Drop> ParseDrop(const std::string& word) {
  if (word == "none") return Reply::Drop::none;
  if (word == "before_reply") return Reply::Drop::beforeReply;
  if (word == "mid_body") return Reply::Drop::midBody;
  return base::Fail(base::NewError("unknown drop \"" + word + "\""));
}

base::Result<Reply> ParseReply(const std::string& path, const nlohmann::json& scripted) {
  if (!scripted.is_object()) return base::Fail(ScriptError(path, "a reply is not an object"));
  Reply reply;
  try {
    // Items come in key order, not as written, so with both "body" and "json" given, json sets the
    // body last and wins.
    for (const auto& [key, value] : scripted.items()) {
      if (key == "status") {
        reply.status = value.get<int>();
      } else if (key == "body") {
        reply.body = value.get<std::string>();
      } else if (key == "json") {
        reply.body = value.dump();
        reply.headers.emplace_back("Content-Type", "application/json");
      } else if (key == "headers") {
        for (const auto& header : value) {
          if (!header.is_array() || header.size() != 2) return base::Fail(ScriptError(path, "a header is not [name, value]"));
          reply.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
        }
      } else if (key == "delay_ms") {
        reply.delay = std::chrono::milliseconds(value.get<std::int64_t>());
      } else if (key == "redirect_to") {
        reply.redirectTo = value.get<std::string>();
      } else if (key == "drop") {
        auto drop = ParseDrop(value.get<std::string>());
        if (!drop) return base::Fail(ScriptError(path, drop.error().Message()));
        reply.drop = *drop;
      } else {
        // Refused, so that a misspelt key does not quietly leave a default in place.
        return base::Fail(ScriptError(path, "unknown key \"" + key + "\""));
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(ScriptError(path, e.what()));
  }
  return reply;
}

}  // namespace

base::Result<ScriptedReplies> ParseScript(std::string_view text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::NewError(std::string("fake control plane: script is not JSON: ") + e.what()));
  }
  if (!document.is_object()) return base::Fail(base::NewError("fake control plane: script is not an object of paths"));
  ScriptedReplies script;
  for (const auto& [path, value] : document.items()) {
    std::vector<Reply> replies;
    // A lone reply is treated as a list of one: {"/a": {"status": 500}} gives /a one reply. An
    // empty list is an error.
    const auto scriptedReplies = value.is_array() ? value : nlohmann::json::array({value});
    if (scriptedReplies.empty()) return base::Fail(ScriptError(path, "no reply"));
    for (const auto& scripted : scriptedReplies) {
      auto reply = ParseReply(path, scripted);
      if (!reply) return base::Fail(reply.error());
      replies.push_back(std::move(*reply));
    }
    script[path] = std::move(replies);
  }
  return script;
}

std::string RecordLine(const RecordedRequest& request) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : request.headers) headers.push_back(nlohmann::json::array({name, value}));
  nlohmann::json line = {{"method", request.method},
                         {"path", request.path},
                         {"query", request.query},
                         {"headers", std::move(headers)},
                         {"body", request.body}};
  // Bytes that are not UTF-8 become U+FFFD; by default dump would throw on them. The indent of -1
  // keeps the record on one line.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tamrel::testpeers
