#include "cmd/tamrel-winclient/gui/gui_fsm.h"

#include <utility>

namespace tamrel::winclient {

bool guiFSM::startRun() {
  if (!idle()) return false;
  phase = guiPhaseConnecting;
  fail.reset();
  return true;
}

bool guiFSM::refuseStart(classifiedError failure) {
  if (!idle()) return false;
  phase = guiPhaseFailed;
  fail = std::move(failure);
  return true;
}

bool guiFSM::sessionUp() {
  if (phase != guiPhaseConnecting) return false;
  phase = guiPhaseConnected;
  fail.reset();
  return true;
}

void guiFSM::runEnded(std::optional<classifiedError> failure) {
  if (failure) {
    phase = guiPhaseFailed;
    fail = std::move(failure);
  } else {
    phase = guiPhaseReady;
    fail.reset();
  }
}

}  // namespace tamrel::winclient
