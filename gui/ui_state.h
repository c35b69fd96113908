// The front end's display states: what the main window shows at one time.
#pragma once

namespace tamr {

enum UiState : int {
  Initializing = 0,
  Welcome = 1,
  ReadySignedOut = 2,
  ReadySignedIn = 3,
  CheckingSession = 4,
  Connecting = 5,
  Connected = 6,
  StatusUnknown = 7,
  Disconnecting = 8,
  Recovering = 9,  // no code enters it; the guards that test for it stay
  Error = 10,
};

}  // namespace tamr
