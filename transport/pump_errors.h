// Telling a stop from a failure at the end of a pump: the owner closes the
// device and the connection to stop it, and those closes surface as errors.
#pragma once

#include "base/error.h"

namespace tamrel::transport {

// True for success and for an error that is or wraps the closed-device error
// (tun::ErrFileClosed) or the closed-connection error (ErrClosed).
bool IsPumpClosedError(const base::Error& err);

}  // namespace tamrel::transport
