#include "tun/errors.h"

namespace tamrel::tun {

const base::Error ErrFileClosed = base::NewError("file already closed");

}  // namespace tamrel::tun
