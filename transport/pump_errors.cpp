/*
 * Sorts pump errors into stops and failures, testing for an empty error before looking for wrapped
 * causes.
 */
#include "transport/pump_errors.h"

#include "transport/conn/errors.h"
#include "tun/errors.h"

namespace tamrel::transport {

bool IsPumpClosedError(const base::Error& err) {
  return !err || base::Is(err, tun::ErrFileClosed) || base::Is(err, ErrClosed);
}

}  // namespace tamrel::transport
