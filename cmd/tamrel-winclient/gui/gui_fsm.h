// The GUI's four connect phases and the failure the main window shows in the
// Failed phase. The record is plain data guarded by the owner's mutex; its
// moves refuse what the phase does not allow, so a second run can never start
// while one is connecting or connected.
#pragma once

#include <optional>

#include "cmd/tamrel-winclient/clientcore/classified_error.h"

namespace tamrel::winclient {

using guiPhase = int;
inline constexpr guiPhase guiPhaseReady = 0;  // idle; also after a clean end
inline constexpr guiPhase guiPhaseConnecting = 1;
inline constexpr guiPhase guiPhaseConnected = 2;
inline constexpr guiPhase guiPhaseFailed = 3;

struct guiFSM {
  guiPhase phase = guiPhaseReady;
  // Set only in the Failed phase; its En/Zh texts are what painting shows.
  std::optional<classifiedError> fail;

  // Ready or Failed: a run may start.
  bool idle() const { return phase == guiPhaseReady || phase == guiPhaseFailed; }
  // Connecting or Connected: a run exists.
  bool running() const { return phase == guiPhaseConnecting || phase == guiPhaseConnected; }

  // From Ready or Failed to Connecting with the failure cleared; false and
  // no change in any other phase.
  bool startRun();
  // From Ready or Failed to Failed with a failure that kept the run from
  // starting (an invalid node address); false and no change otherwise.
  bool refuseStart(classifiedError failure);
  // The chain reported its session up: Connecting becomes Connected. A
  // reconnect after a network change reports again while Connected, which
  // keeps the phase; false when nothing moved.
  bool sessionUp();
  // The run returned: Ready without a failure, or Failed with one.
  void runEnded(std::optional<classifiedError> failure);
};

}  // namespace tamrel::winclient
