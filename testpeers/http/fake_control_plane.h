// The fake control plane of the tests: scripted HTTP(S) listeners on
// 127.0.0.1 (the control plane itself and further origins to redirect to),
// a listener that resets every connection before reading a byte, JSON
// envelope replies, and scripts read from JSON for the program
// tamrel-fakecontrol that other processes' tests start.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "testpeers/http/scripted_server.h"

namespace tamrel::testpeers {

enum class Scheme { http, https };

struct FakeControlPlaneOptions {
  Scheme scheme = Scheme::http;
  // Certificate and key of every https listener of the fake.
  std::optional<TLSServerOptions> tls{};
};

// Accepts each connection on 127.0.0.1 and aborts it at once (a TCP reset),
// before any request is read.
class ResettingListener {
 public:
  static base::Result<std::unique_ptr<ResettingListener>> Start();
  ~ResettingListener();  // Stop
  ResettingListener(const ResettingListener&) = delete;
  ResettingListener& operator=(const ResettingListener&) = delete;

  // "http://127.0.0.1:<port>"; an https client fails here the same way.
  std::string BaseURL() const;
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }
  void Stop();

 private:
  ResettingListener(int listenFd, int wakeFd, int port);
  void Run();

  int listenFd_;
  int wakeFd_;
  int port_;
  std::atomic<int> accepted_{0};
  std::jthread loop_;
};

class FakeControlPlane {
 public:
  static base::Result<std::unique_ptr<FakeControlPlane>> Start(FakeControlPlaneOptions options = {});
  FakeControlPlane(const FakeControlPlane&) = delete;
  FakeControlPlane& operator=(const FakeControlPlane&) = delete;

  // The control plane's own origin, without a trailing "/".
  std::string BaseURL() const { return main_->BaseURL(); }
  int Port() const { return main_->Port(); }

  void Script(const std::string& path, Reply reply) { main_->Script(path, std::move(reply)); }
  void Script(const std::string& path, std::vector<Reply> replies) { main_->Script(path, std::move(replies)); }
  // path redirects to path + "/1", that to path + "/2", and so on: hops
  // redirects on the control plane's own origin, the last landing on
  // path + "/<hops>", which answers final.
  void ScriptRedirectChain(const std::string& path, int hops, Reply final);

  // The requests that reached the control plane's own origin.
  std::vector<RecordedRequest> Requests() const { return main_->Requests(); }

  // A further origin: another port of scheme, scripted and recorded on its
  // own. https needs the options' tls.
  base::Result<ScriptedServer*> AddOrigin(Scheme scheme);
  // A listener that resets every connection, started on first use.
  base::Result<ResettingListener*> Resetting();

  // Ends waiting delays and stops every listener.
  void Stop();

 private:
  explicit FakeControlPlane(FakeControlPlaneOptions options) : options_(std::move(options)) {}
  base::Result<std::unique_ptr<ScriptedServer>> StartOrigin(Scheme scheme) const;

  FakeControlPlaneOptions options_;
  std::unique_ptr<ScriptedServer> main_;
  std::vector<std::unique_ptr<ScriptedServer>> others_;
  std::unique_ptr<ResettingListener> resetting_;
};

// A reply carrying the control plane's envelope {"ok", "data", "error"} as
// application/json; a null data or an empty error is left out.
Reply EnvelopeReply(bool ok, const nlohmann::json& data = nullptr, const std::string& error = "");

// Replies by path, as a script file gives them: a JSON object whose keys are
// paths and whose values are a reply object or an array of them (served in
// turn, the last repeating). A reply object takes "status" (number),
// "body" (text), "json" (any value, sent as the body in application/json),
// "headers" (array of [name, value]), "delay_ms" (number), "redirect_to"
// (text) and "drop" ("none", "before_reply", "mid_body"); other keys fail.
using ScriptedReplies = std::map<std::string, std::vector<Reply>>;
base::Result<ScriptedReplies> ParseScript(std::string_view text);

// request as one line of JSON (no line feed): "method", "path", "query",
// "headers" (array of [name, value]) and "body"; bytes that are not UTF-8
// become U+FFFD.
std::string RecordLine(const RecordedRequest& request);

}  // namespace tamrel::testpeers
