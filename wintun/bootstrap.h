// The bootstrap stages of a connect run, from the driver loaded to running,
// stopped or failed. Machine moves forward one step at a time, so a step taken
// out of order is an error, not a silent jump.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::wintun {

enum Stage : std::uint8_t {
  StageIdle = 0,
  StageDriverLoaded = 1,
  StageAdapterReady = 2,
  StageSessionReady = 3,
  StageConfigured = 4,
  StageRunning = 5,
  StageStopped = 6,
  StageFailed = 7,
};

// "idle", "driver-loaded", … "failed"; "stage-%d" for any other value.
std::string String(Stage stage);

class Machine {
 public:
  Machine() = default;

  wintun::Stage Stage() const;
  // The error recorded by Fail, if any.
  base::Error Err() const;
  // The adapter name recorded by AdapterReady.
  std::string Name() const;

  // Moves from to to; from any other stage it fails and changes nothing.
  base::Error transition(wintun::Stage from, wintun::Stage to);

  base::Error DriverLoaded() { return transition(StageIdle, StageDriverLoaded); }
  base::Error AdapterReady(std::string_view adapter_name);
  base::Error SessionReady() { return transition(StageAdapterReady, StageSessionReady); }
  base::Error Configured() { return transition(StageSessionReady, StageConfigured); }
  base::Error Running() { return transition(StageConfigured, StageRunning); }
  base::Error Stopped() { return transition(StageRunning, StageStopped); }
  // Marks the run failed and records err; stopped and failed stay as they are.
  void Fail(base::Error err);

 private:
  base::Error transitionLocked(wintun::Stage from, wintun::Stage to);

  mutable std::mutex mu_;
  wintun::Stage stage_ = StageIdle;
  base::Error err_;
  std::string name_;
};

inline Machine NewMachine() { return Machine(); }

}  // namespace tamrel::wintun
