// A 512 MiB update download from the scripted HTTPS server (in a child
// process, so that its copy of the body does not count) into a file: the
// peak resident memory of the downloading process stays flat. Then the
// SHA-256 pass of the verification against sha256sum on the same file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cmd/tamrel-winclient/updates/artifact_download.h"
#include "cmd/tamrel-winclient/updates/artifact_verify.h"
#include "platform/process.h"
#include "testpeers/http/scripted_server.h"
#include "testpeers/stream_certs.h"

namespace {

using namespace tamrel;

constexpr std::size_t kSize = winclient::updateArtifactMaxBytes;

long peakRSSKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Serves the body until the pipe to the parent closes; writes the port first.
[[noreturn]] void serve(const testpeers::TestCertificates& certs, int portOut, int stopIn) {
  auto server = testpeers::ScriptedServer::Start(
      {.tls = testpeers::TLSServerOptions{.certFile = certs.CertFile(), .keyFile = certs.KeyFile()}, .onRequest = {}});
  if (!server) _exit(2);
  (*server)->Script("/update.exe", testpeers::Reply{.status = 200, .body = std::string(kSize, 'u')});
  int port = (*server)->Port();
  if (write(portOut, &port, sizeof port) != sizeof port) _exit(3);
  char byte;
  while (read(stopIn, &byte, 1) > 0) {
  }
  (*server)->Stop();
  _exit(0);
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  auto certs = testpeers::TestCertificates::Make({"127.0.0.1"});
  if (!certs) return std::fprintf(stderr, "certificates: %s\n", certs.error().Message().c_str()), 1;
  int portPipe[2], stopPipe[2];
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    close(stopPipe[1]);
    serve(*certs, portPipe[1], stopPipe[0]);
  }
  close(stopPipe[0]);
  int port = 0;
  if (read(portPipe[0], &port, sizeof port) != sizeof port) return std::fprintf(stderr, "server did not start\n"), 1;

  auto dir = std::filesystem::temp_directory_path() / ("tamrel-bench-update-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "tamrel-setup.exe").string();

  const long rssBefore = peakRSSKiB();
  winclient::updateDownloadClient client;
  client.caFile = certs->CAFile();
  auto started = std::chrono::steady_clock::now();
  base::Error err = winclient::downloadUpdateArtifactWithClient(
      client, "https://127.0.0.1:" + std::to_string(port) + "/update.exe", file, true);
  double downloadSeconds = seconds(std::chrono::steady_clock::now() - started);
  const long rssAfter = peakRSSKiB();
  close(stopPipe[1]);
  waitpid(child, nullptr, 0);
  if (err) return std::fprintf(stderr, "download: %s\n", err.Message().c_str()), 1;

  std::printf("download of %zu MiB: %.2f s, %.0f MiB/s\n", kSize >> 20, downloadSeconds, (kSize >> 20) / downloadSeconds);
  std::printf("peak RSS: %.1f MiB before, %.1f MiB after (body %zu MiB)\n", rssBefore / 1024.0, rssAfter / 1024.0,
              kSize >> 20);

  // The expected hash is wrong on purpose: the pass runs in full and stops
  // before the signature.
  started = std::chrono::steady_clock::now();
  base::Error hashed = winclient::verifyUpdateArtifactFile(file, std::string(64, '0'), "", "");
  double oursSeconds = seconds(std::chrono::steady_clock::now() - started);
  started = std::chrono::steady_clock::now();
  auto reference = platform::RunProcess({"sha256sum", file});
  double referenceSeconds = seconds(std::chrono::steady_clock::now() - started);
  std::filesystem::remove_all(dir);
  if (!hashed || !reference || reference->exitCode != 0) return std::fprintf(stderr, "hashing failed\n"), 1;
  std::printf("sha256: ours %.2f s (%.0f MiB/s), sha256sum %.2f s (%.0f MiB/s), ours/sha256sum throughput %.2f\n",
              oursSeconds, (kSize >> 20) / oursSeconds, referenceSeconds, (kSize >> 20) / referenceSeconds,
              referenceSeconds / oursSeconds);
  return 0;
}
