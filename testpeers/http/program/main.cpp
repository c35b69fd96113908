// tamrel-fakecontrol --script=FILE [--record=FILE] [--scheme=http|https]
//                    [--cert=FILE --key=FILE]
// Serves the replies the script file gives on 127.0.0.1 and a free port,
// prints "listening <base URL>" once it does, appends each request to the
// record file as a line of JSON, and ends with 0 on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testpeers/http/fake_control_plane.h"

namespace tamrel::testpeers {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Flags {
  std::string script, record, cert, key;
  Scheme scheme = Scheme::http;
};

base::Result<Flags> ParseFlags(const std::vector<std::string_view>& args) {
  Flags flags;
  for (std::string_view arg : args) {
    auto equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string_view::npos) {
      return base::Fail(base::NewError("expected --name=value, got \"" + std::string(arg) + "\""));
    }
    std::string_view name = arg.substr(2, equals - 2);
    std::string value(arg.substr(equals + 1));
    if (name == "script") {
      flags.script = value;
    } else if (name == "record") {
      flags.record = value;
    } else if (name == "cert") {
      flags.cert = value;
    } else if (name == "key") {
      flags.key = value;
    } else if (name == "scheme" && (value == "http" || value == "https")) {
      flags.scheme = value == "https" ? Scheme::https : Scheme::http;
    } else {
      return base::Fail(base::NewError("unknown flag or value \"" + std::string(arg) + "\""));
    }
  }
  if (flags.script.empty()) return base::Fail(base::NewError("--script is required"));
  if (flags.cert.empty() != flags.key.empty()) return base::Fail(base::NewError("--cert and --key go together"));
  if (flags.scheme == Scheme::https && flags.cert.empty()) return base::Fail(base::NewError("https needs --cert and --key"));
  return flags;
}

int ReportFailure(const base::Error& err) {
  std::fprintf(stderr, "tamrel-fakecontrol: %s\n", err.Message().c_str());
  return kExitFailure;
}

int Run(int argc, char** argv) {
  auto flags = ParseFlags(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!flags) {
    std::fprintf(stderr, "tamrel-fakecontrol: %s\n", flags.error().Message().c_str());
    return kExitUsage;
  }

  std::ifstream scriptFile(flags->script, std::ios::binary);
  if (!scriptFile.is_open()) return ReportFailure(base::NewError("cannot read " + flags->script));
  std::stringstream scriptText;
  scriptText << scriptFile.rdbuf();
  auto script = ParseScript(scriptText.str());
  if (!script) return ReportFailure(script.error());

  std::mutex recordMu;
  std::ofstream record;
  if (!flags->record.empty()) {
    record.open(flags->record, std::ios::binary | std::ios::app);
    if (!record) return ReportFailure(base::NewError("cannot open " + flags->record));
  }

  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ScriptedServerOptions options;
  if (flags->scheme == Scheme::https) options.tls = TLSServerOptions{.certFile = flags->cert, .keyFile = flags->key};
  if (record.is_open()) {
    // Flushed per line: the test reading the file has had its reply only
    // after the line is there.
    options.onRequest = [&](const RecordedRequest& request) {
      std::lock_guard lock(recordMu);
      record << RecordLine(request) << '\n' << std::flush;
    };
  }
  auto server = ScriptedServer::Start(std::move(options));
  if (!server) return ReportFailure(server.error());
  for (auto& [path, replies] : *script) (*server)->Script(path, std::move(replies));

  std::printf("listening %s\n", (*server)->BaseURL().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  (*server)->Stop();
  return 0;
}

}  // namespace
}  // namespace tamrel::testpeers

int main(int argc, char** argv) { return tamrel::testpeers::Run(argc, argv); }
