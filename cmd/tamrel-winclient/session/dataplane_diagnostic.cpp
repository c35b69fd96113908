/*
 * Keeps the newest sample of a connect run as one JSON file while a marker file enables it. Each
 * attempt starts with begin, which resets the sample and the start time; later calls update data_,
 * and write replaces the file with its new state. Connect milestones are only stored and appear
 * with the next write. A sample that cannot be written is dropped without an error to the caller.
 */
#include "cmd/tamrel-winclient/session/dataplane_diagnostic.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/random.h"
#include "cmd/tamrel-winclient/session/attempt_retry.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "platform/drive_paths.h"
#include "cmd/tamrel-winclient/session/win_bridge_failure.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kTempPrefix = ".dataplane-diagnostic-";
// Gives 16 hex digits in the temporary name.
constexpr std::size_t kTempRandomBytes = 8;

constexpr std::array<std::string_view, 4> kBridgeStates = {"connected", "running", "stopped", "error"};
constexpr std::array<std::string_view, 12> kTransports = {
    "ws", "wss", "udp", "tcp", "tls", "quic", "mux-ws", "mux-wss", "mux-udp", "mux-tcp", "mux-tls", "mux-quic",
};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

std::int64_t unixMillis(base::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The cause word of an attempt's failure; none for an ending that names no
// cause of its own (a cancel or an owner's disconnect).
std::optional<std::string> causeWord(const base::Error& err) {
  // Tested before the cancel and disconnect below, so an unfinished restoration is named even when
  // the same chain holds a cancel.
  if (base::Is(err, errWinRecoveryIncomplete)) return "recovery_incomplete";
  if (!err || base::Is(err, errConnectCancelled) || base::Is(err, errWinDisconnect)) return std::nullopt;
  // A bridge failure brings its own code, which wins over the sentinels below if the chain holds
  // both.
  if (const winBridgeFailure* failure = base::As<winBridgeFailure>(err)) return failure->code;
  if (base::Is(err, errNetworkChanged)) return "network_changed";
  if (base::Is(err, errNetworkProbe)) return "network_probe_failed";
  if (base::Is(err, errWinEndpointPinChanged)) return "endpoint_pin_changed";
  if (base::Is(err, errWinRouteSync)) return "route_sync_failed";
  if (base::Is(err, errWinStatsPublish)) return "state_publish_failed";
  if (base::Is(err, errWinMonitor)) return "network_monitor_failed";
  // A failure that matches nothing above still gets a word, so it is not mistaken for an ending
  // without a cause.
  return "connect_or_setup_failed";
}

// The temporary file is gone however the write ends; after a rename there is
// nothing left under its name.
class tempFileRemoval {
 public:
  explicit tempFileRemoval(std::filesystem::path path) : path_(std::move(path)) {}
  ~tempFileRemoval() {
    // The overload with an error code does not throw for a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  tempFileRemoval(const tempFileRemoval&) = delete;
  tempFileRemoval& operator=(const tempFileRemoval&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace

// The ordered JSON type writes keys in the order they are set here. Empty texts and unset times
// are left out, while byte and failure counters are written even at 0.
std::string encodeWinDiagnosticSample(const winDataPlaneDiagnosticSample& s) {
  nlohmann::ordered_json j;
  auto text = [&j](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  j["attempt"] = s.Attempt;
  j["sample_sequence"] = s.Sequence;
  j["sampled_unix_ms"] = s.SampledUnixMS;
  if (s.StateSavedUnixMS != 0) j["state_saved_unix_ms"] = s.StateSavedUnixMS;
  j["phase"] = s.Phase;
  text("monitor", s.Monitor);
  text("state_publication", s.StatePublication);
  text("bridge_state", s.BridgeState);
  text("transport", s.Transport);
  text("cause", s.Cause);
  text("first_cause", s.FirstCause);
  if (s.FirstCauseAt != 0) j["first_cause_attempt"] = s.FirstCauseAt;
  text("restoration", s.Restoration);
  text("prior_attempt_restoration", s.PriorRestoration);
  j["wintun_read_bytes"] = s.WintunRead;
  j["wintun_write_bytes"] = s.WintunWrite;
  j["wintun_read_failures"] = s.ReadFailures;
  j["wintun_write_failures"] = s.WriteFailures;
  j["bridge_out_before_send"] = s.BridgeOut;
  j["bridge_in_after_write"] = s.BridgeIn;
  j["unpack_observed"] = s.UnpackObserved;
  j["unpacked_before_write"] = s.Unpacked;
  if (!s.ConnectElapsedUS.empty()) {
    nlohmann::ordered_json elapsed = nlohmann::ordered_json::object();
    for (const auto& [milestone, micros] : s.ConnectElapsedUS) elapsed[milestone] = micros;
    j["connect_elapsed_us"] = std::move(elapsed);
  }
  // Without the replace handler dump throws on text that is not valid UTF-8; with it the bad bytes
  // become U+FFFD. The indent of -1 keeps the sample on one line.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

winDataPlaneDiagnostic openWinDataPlaneDiagnostic(std::string_view dir, const base::Clock& clock) {
  std::error_code ec;
  // symlink_status does not follow links, so a symlink under the marker's name does not enable the
  // diagnostic.
  auto status = std::filesystem::symlink_status(platform::HostPathOf(platform::JoinHostPath(dir, winDiagnosticEnableFileName)), ec);
  if (ec || !std::filesystem::is_regular_file(status)) return {};
  return winDataPlaneDiagnostic(std::string(dir), clock);
}

void winDataPlaneDiagnostic::begin(int attempt) {
  if (!enabled_) return;
  // Copied before the reset because some values outlive an attempt. If attempt 1 ends with a
  // failed identity probe marked as restored, attempt 2 starts with first_cause
  // "network_probe_failed", first_cause_attempt 1 and prior_attempt_restoration "not_required",
  // and the sequence counts on.
  const winDataPlaneDiagnosticSample previous = data_;
  startedAt_ = clock_->Now();
  data_ = {};
  data_.Sequence = previous.Sequence;
  data_.FirstCause = previous.FirstCause;
  data_.FirstCauseAt = previous.FirstCauseAt;
  data_.PriorRestoration = previous.Restoration;
  data_.Attempt = attempt;
  data_.Phase = "connecting";
  write();
}

void winDataPlaneDiagnostic::markConnect(winConnectMilestone milestone) {
  // The first time a milestone is reached in an attempt stands; a repeat changes nothing.
  if (!enabled_ || data_.ConnectElapsedUS.contains(milestone)) return;
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock_->Now() - startedAt_);
  data_.ConnectElapsedUS.emplace(std::string(milestone), elapsed.count());
}

void winDataPlaneDiagnostic::observe(const bridge::Stats& stats, std::uint64_t bytesIn, std::uint64_t bytesOut,
                                     const winDataPlaneCounters* counters) {
  // An unknown state leaves the last known one in place, whereas an unknown transport below clears
  // the field. "wss" is recorded as "wss|fd".
  if (oneOf(kBridgeStates, stats.State)) data_.BridgeState = stats.State;
  data_.Transport = oneOf(kTransports, stats.Transport) ? stats.Transport + "|fd" : "";
  data_.BridgeIn = bytesIn;
  data_.BridgeOut = bytesOut;
  // Without counters the attempt's last values stay. Each counter is loaded on its own, so
  // together they need not show one exact moment.
  if (counters != nullptr) {
    data_.WintunRead = counters->wintunReadBytes.load();
    data_.WintunWrite = counters->wintunWriteBytes.load();
    data_.ReadFailures = counters->wintunReadFailures.load();
    data_.WriteFailures = counters->wintunWriteFailures.load();
    data_.Unpacked = counters->unpackedBytes.load();
    data_.UnpackObserved = counters->unpackObserved.load();
  }
}

void winDataPlaneDiagnostic::sample(const bridge::Stats& stats, std::uint64_t bytesIn, std::uint64_t bytesOut,
                                    const winDataPlaneCounters* counters, int monitorPhase,
                                    std::string_view publication) {
  if (!enabled_) return;
  data_.Phase = "sampling";
  data_.Monitor = monitorPhase == winMonitorNetworkCheck ? "network_check"
                  : monitorPhase == winMonitorRouteSync  ? "route_sync"
                                                         : "idle";
  data_.StatePublication = std::string(publication);
  // Another publication word leaves the time of the last save standing.
  if (publication == "saved") data_.StateSavedUnixMS = unixMillis(clock_->WallNow());
  observe(stats, bytesIn, bytesOut, counters);
  write();
}

void winDataPlaneDiagnostic::cleanup(std::string_view restoration, const base::Error& err,
                                     const winBridgeSnapshot* bridge, const winDataPlaneCounters* counters) {
  if (!enabled_) return;
  data_.Phase = "cleanup";
  data_.Restoration = std::string(restoration);
  // Cause and final counters are taken only at "pending"; a call with another word updates just
  // the phase and the restoration, and ignores err and bridge.
  if (restoration == "pending") {
    note(err);
    if (bridge != nullptr) observe(bridge->stats, bridge->bytesIn, bridge->bytesOut, counters);
  }
  write();
}

void winDataPlaneDiagnostic::end(const base::Error& err) {
  if (!enabled_) return;
  note(err);
  // The identity probe failed before anything was changed.
  if (data_.Restoration.empty() && base::Is(err, errNetworkProbe) && canRetryWinAttempt(err)) {
    // An empty restoration means that cleanup set none in this attempt, and canRetryWinAttempt
    // demands the restored mark, so a bare probe error does not get this word.
    data_.Restoration = "not_required";
  }
  data_.Phase = "ended";
  write();
}

void winDataPlaneDiagnostic::note(const base::Error& err) {
  std::optional<std::string> cause = causeWord(err);
  // An ending without a cause keeps the one noted earlier.
  if (!cause) return;
  data_.Cause = std::move(*cause);
  // begin carries the first cause over, so this holds for the whole run, not for one attempt.
  if (data_.FirstCause.empty()) {
    data_.FirstCause = data_.Cause;
    data_.FirstCauseAt = data_.Attempt;
  }
}

void winDataPlaneDiagnostic::write() {
  // Counted before anything can fail, so a lost sample shows as a gap: if number 5 is not written,
  // the file goes from 4 to 6.
  data_.Sequence++;
  data_.SampledUnixMS = unixMillis(clock_->WallNow());

  std::array<std::uint8_t, kTempRandomBytes> random{};
  if (base::RandomBytes(random)) return;
  // Lies in the same directory as the final file, since a rename cannot cross file systems.
  const std::filesystem::path temp = platform::HostPathOf(platform::JoinHostPath(dir_, std::string(kTempPrefix) + base::HexEncode(random)));
  // The "x" makes the open fail if the name is taken, so no existing file is overwritten.
  std::FILE* file = std::fopen(temp.c_str(), "wbx");
  if (file == nullptr) return;
  // Set up only after the open succeeded; earlier, a taken name would get another writer's file
  // removed.
  tempFileRemoval removeTemp(temp);
  const std::string encoded = encodeWinDiagnosticSample(data_);
  const bool written = std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
  // fclose flushes the buffer, so its failure also means an incomplete file. It runs even after a
  // short write, to free the stream.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return;
  std::error_code ignored;
  // The rename swaps the whole file at once, so a reader does not meet half a sample. If it fails,
  // the previous sample stays.
  std::filesystem::rename(temp, platform::HostPathOf(platform::JoinHostPath(dir_, winDiagnosticFileName)), ignored);
}

}  // namespace tamrel::winclient
