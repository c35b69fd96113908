// Error values that every packet device gives.
#pragma once

#include "base/error.h"

namespace tamrel::tun {

// "file already closed": a Read, Write or ReadBatch on a closed device, or a
// blocked one that Close ended.
extern const base::Error ErrFileClosed;

}  // namespace tamrel::tun
