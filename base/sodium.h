// libsodium must be initialised once before use; every user calls this first.
#pragma once

namespace tamrel::base {

// Initialises libsodium once per process; ends the process if it cannot.
void EnsureSodium();

}  // namespace tamrel::base
