// A scripted HTTP(S) server for tests, on 127.0.0.1 and a free port: each
// path answers with the replies a test scripts for it (status, body,
// headers, a delay, a redirect, or a connection dropped before the reply or
// in the middle of its body), and every request that arrives is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "testpeers/stream_tls.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tamrel::testpeers {

struct Reply {
  enum class Drop {
    none,
    // The connection is closed before a byte of the reply is sent.
    beforeReply,
    // The headers announce the whole body's length; half of it is sent,
    // then the connection is closed.
    midBody,
  };

  int status = 200;
  std::string body{};
  // In this order; a name may repeat (several Set-Cookie). A Content-Type
  // here is the body's, else "text/plain".
  std::vector<std::pair<std::string, std::string>> headers{};
  // Waited before anything is sent; a stop during the wait drops the
  // connection instead.
  std::chrono::milliseconds delay{};
  // Sent as Location; the status becomes 302 unless a 3xx is given.
  std::string redirectTo{};
  Drop drop = Drop::none;
};

struct RecordedRequest {
  std::string method{};
  std::string path{};   // as sent, without the query
  std::string query{};  // as sent, without the "?"
  // As received, without the ones the server library adds of its own
  // (and without those with an empty value, which cpp-httplib drops).
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::chrono::steady_clock::time_point time{};

  // The first header of that name, compared without regard to case.
  std::optional<std::string> Header(const std::string& name) const;
};

struct ScriptedServerOptions {
  // HTTPS when set.
  std::optional<TLSServerOptions> tls{};
  // Told of each request as it is recorded, before it is answered, on the
  // server's thread for that connection.
  std::function<void(const RecordedRequest&)> onRequest{};
};

class ScriptedServer {
 public:
  static base::Result<std::unique_ptr<ScriptedServer>> Start(ScriptedServerOptions options = {});
  ~ScriptedServer();  // Stop
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https), without a trailing "/".
  std::string BaseURL() const;

  // Every request for path gets reply (until scripted again).
  void Script(const std::string& path, Reply reply);
  // The requests for path get these in turn; the last one repeats.
  void Script(const std::string& path, std::vector<Reply> replies);

  std::vector<RecordedRequest> Requests() const;

  // Ends waiting delays, stops listening and joins the server's threads.
  void Stop();

 private:
  ScriptedServer(std::unique_ptr<httplib::Server> server, bool tls);

  void Serve(const httplib::Request& request, httplib::Response& response);
  Reply NextReply(const std::string& path);
  // False when the server stopped during the wait.
  bool Wait(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  std::function<void(const RecordedRequest&)> onRequest_;
  int port_ = 0;
  std::jthread listener_;

  mutable std::mutex mu_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::map<std::string, std::vector<Reply>> scripts_;
  std::map<std::string, std::size_t> served_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tamrel::testpeers
