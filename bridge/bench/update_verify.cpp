// VerifyUpdate on a 100 MB update file against `sha256sum` of the same file
// in the same run: plain Ed25519 hashes the whole file once with SHA-512, so
// it should cost about what a single checksum pass does. The peak resident
// size before and after shows the file is held once (mapped), not copied.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/encoding.h"
#include "bridge/tests/update_signing.h"
#include "bridge/update_verify.h"

extern char** environ;

namespace tamrel::bridge {
namespace {

constexpr std::size_t kFileBytes = 100 * 1000 * 1000;
constexpr std::size_t kChunk = 1 << 20;

// Exit status of argv[0] (found on PATH) with its output thrown away; -1
// when it could not run.
int RunQuietly(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

double PeakRSSMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The signed file, made once; written in chunks and signed by the openssl
// tool in a child, so this process never holds it before VerifyUpdate does.
struct SignedFile {
  std::filesystem::path dir;
  std::string path;
  std::string signature;
  std::string publicKey;

  SignedFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_update_verify_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    path = (dir / "update.exe").string();
    {
      std::ofstream out(path, std::ios::binary);
      std::vector<char> chunk(kChunk);
      std::uint32_t state = 0x9E3779B9;
      for (std::size_t written = 0; written < kFileBytes; written += chunk.size()) {
        for (char& c : chunk) {
          state = state * 1664525 + 1013904223;
          c = static_cast<char>(state >> 24);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), kFileBytes - written)));
      }
    }
    const auto key = testsupport::SigningKey::Ed25519();
    const std::string keyFile = (dir / "signer.pem").string();
    const std::string sigFile = (dir / "update.sig").string();
    key.WritePrivateKeyPEM(keyFile);
    if (RunQuietly({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", keyFile, "-in", path, "-out", sigFile}) != 0) {
      std::fprintf(stderr, "openssl pkeyutl -sign failed\n");
      std::abort();
    }
    std::filesystem::remove(keyFile);
    std::ifstream in(sigFile, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    signature = base::Base64Encode(base::AsBytes(raw));
    publicKey = key.PublicKeyBase64();
  }
  ~SignedFile() { std::filesystem::remove_all(dir); }
};

SignedFile& File() {
  static SignedFile file;
  return file;
}

double Sha256sumMillis(const std::string& path, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    if (RunQuietly({"sha256sum", path}) != 0) std::abort();
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_VerifyUpdate100MB(benchmark::State& state) {
  SignedFile& file = File();
  constexpr int kReferenceRuns = 5;
  const double sha256sumMs = Sha256sumMillis(file.path, kReferenceRuns);
  const double rssBefore = PeakRSSMiB();

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (base::Error err = VerifyUpdate(file.path, file.signature, file.publicKey)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  const double verifyMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());

  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["verify_ms"] = verifyMs;
  state.counters["sha256sum_ms"] = sha256sumMs;
  state.counters["verify_per_sha256sum"] = verifyMs / sha256sumMs;
  state.counters["peak_rss_before_MiB"] = rssBefore;
  state.counters["peak_rss_after_MiB"] = PeakRSSMiB();
  state.counters["file_MiB"] = static_cast<double>(kFileBytes) / (1 << 20);
}
BENCHMARK(BM_VerifyUpdate100MB)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tamrel::bridge

BENCHMARK_MAIN();
