// Test support: the files the background service leaves in the shared state
// directory, made by the service's own writers (the run-state file, the
// completion record of a disconnect) and its claim of a request, so that the
// window is tested against what the service really writes.
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <string>

#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/backgroundservice/service_records.h"
#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "gui/host_path.h"

namespace tamr::testing {

// The service's own name of the shared state directory.
inline constexpr char kServiceStateDir[] = "C:\\ProgramData\\Tamrel\\winclient";

inline std::string servicePath(std::string_view name) { return std::string(kServiceStateDir) + "\\" + std::string(name); }

// A run the service publishes: a live one unless the fields say otherwise.
inline tamrel::winclient::WinRunState runState(const std::string& state, std::uint64_t session_id = 0,
                                               const std::string& virtual_ip = "") {
  tamrel::winclient::WinRunState run;
  run.PID = 4242;
  run.State = state;
  run.SessionID = session_id;
  run.VirtualIP = virtual_ip;
  const auto now = std::chrono::system_clock::now();
  run.StartedAt = now;
  run.UpdatedAt = now;
  return run;
}

// Empty on success, else the writer's error text.
inline QString publishRunState(const tamrel::winclient::WinRunState& run) {
  const tamrel::base::Error err = tamrel::winclient::SaveWinRunState(kServiceStateDir, run);
  return err ? QString::fromStdString(err.Message()) : QString();
}

inline QString removeRunState() {
  const tamrel::base::Error err = tamrel::winclient::RemoveWinRunState(kServiceStateDir);
  return err ? QString::fromStdString(err.Message()) : QString();
}

inline QString publishCompletion(const QString& request_id, const std::string& outcome) {
  const tamrel::base::Error err = tamrel::winclient::publishServiceCompletion(
      servicePath(std::string(tamrel::winclient::serviceRequestFileName) +
                  std::string(tamrel::winclient::serviceCompletionSuffix)),
      {.RequestID = request_id.toStdString(), .Outcome = outcome, .CompletedAt = std::chrono::system_clock::now()});
  return err ? QString::fromStdString(err.Message()) : QString();
}

// The request file as this machine opens it.
inline QString requestFileOnHost(const QString& state_dir) { return hostPath(state_dir + "/connect-request.json"); }

// The request waiting in state_dir; an empty object when there is none.
inline QJsonObject waitingRequest(const QString& state_dir) {
  QFile file(requestFileOnHost(state_dir));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// What the service does first with a request: rename it to its claimed
// name, under which it stays while the service works on it.
inline bool claimRequest(const QString& state_dir, const QString& owner_token) {
  return QFile::rename(requestFileOnHost(state_dir),
                       requestFileOnHost(state_dir) + QString::fromStdString(
                                                          std::string(tamrel::winclient::serviceClaimedInfix)) +
                           owner_token);
}

inline bool removeClaimedRequests(const QString& state_dir) {
  QDir dir(hostPath(state_dir));
  bool ok = true;
  for (const QString& name :
       dir.entryList({"connect-request.json.claimed*"}, QDir::Files | QDir::Hidden | QDir::System)) {
    ok = dir.remove(name) && ok;
  }
  return ok;
}

}  // namespace tamr::testing
