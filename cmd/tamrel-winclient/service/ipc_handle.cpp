#include "cmd/tamrel-winclient/service/ipc_handle.h"

#include "platform/kernel32.h"

namespace tamrel::winclient {

void ipcHandle::close() {
  // A close failure leaves nothing to undo: the handle is gone either way.
  if (valid()) platform::CloseHandle(handle_);
  handle_ = platform::INVALID_HANDLE_VALUE;
}

}  // namespace tamrel::winclient
