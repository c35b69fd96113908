// The desktop's clipboard: one opener at a time, and the global memory
// blocks it holds once a program has handed them over.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win32k/script_control.h"
#include "platform/win32k/script_reset.h"
#include "platform/win32k/user.h"

namespace tamrel::platform::win32k {

namespace {

struct Clipboard {
  std::mutex mu;
  DWORD openerThread = 0;        // 0 while closed
  std::map<UINT, HGLOBAL> data;  // the clipboard owns each block
};

Clipboard& TheClipboard() {
  static Clipboard* clipboard = new Clipboard;  // used until the process ends
  return *clipboard;
}

// Gives blocks the clipboard held back to the heap. A block the program freed
// after handing it over (which it must not) is no block any more, and the
// failure to free it again is not the caller's to see.
void FreeBlocks(const std::set<HGLOBAL>& blocks) {
  const DWORD saved = GetLastError();
  for (HGLOBAL block : blocks) GlobalFree(block);
  SetLastError(saved);
}

// Called with the clipboard's lock held.
void FreeData(Clipboard& clipboard) {
  std::set<HGLOBAL> blocks;
  for (const auto& [format, block] : clipboard.data) blocks.insert(block);
  clipboard.data.clear();
  FreeBlocks(blocks);
}

bool OpenedByCaller(const Clipboard& clipboard) { return clipboard.openerThread == GetCurrentThreadId(); }

// Windows closes the clipboard when the thread that has it open ends, so a
// thread that forgot CloseClipboard does not keep every other one out.
struct CloseOnThreadExit {
  DWORD thread = 0;
  ~CloseOnThreadExit() {
    if (thread == 0) return;
    Clipboard& clipboard = TheClipboard();
    std::lock_guard lock(clipboard.mu);
    if (clipboard.openerThread == thread) clipboard.openerThread = 0;
  }
};

thread_local CloseOnThreadExit closeOnThreadExit;

// Whether the calling thread has the clipboard open; ERROR_CLIPBOARD_NOT_OPEN
// when it has not.
bool CheckOpenedByCaller(const Clipboard& clipboard) {
  if (OpenedByCaller(clipboard)) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  if (owner != nullptr && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mu);
  // The thread that has it open may open it again.
  if (clipboard.openerThread != 0 && !OpenedByCaller(clipboard)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  clipboard.openerThread = GetCurrentThreadId();
  closeOnThreadExit.thread = clipboard.openerThread;
  return TRUE;
}

BOOL CloseClipboard() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mu);
  if (!CheckOpenedByCaller(clipboard)) return FALSE;
  clipboard.openerThread = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mu);
  if (!CheckOpenedByCaller(clipboard)) return FALSE;
  FreeData(clipboard);
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mu);
  if (!CheckOpenedByCaller(clipboard)) return nullptr;
  // Null asks for rendering on request (WM_RENDERFORMAT), which this
  // clipboard does not do.
  if (memory == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (GlobalFlags(memory) == GMEM_INVALID_HANDLE) return nullptr;  // last error set
  HGLOBAL& held = clipboard.data[format];
  const HGLOBAL previous = held;
  held = memory;
  // The block this format held before is the clipboard's to free, unless
  // another format still holds it.
  if (previous != nullptr && previous != memory) {
    bool stillHeld = false;
    for (const auto& [other, block] : clipboard.data) stillHeld = stillHeld || block == previous;
    if (!stillHeld) FreeBlocks({previous});
  }
  return memory;
}

HANDLE GetClipboardData(UINT format) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mu);
  if (!CheckOpenedByCaller(clipboard)) return nullptr;
  auto it = clipboard.data.find(format);
  return it != clipboard.data.end() ? it->second : nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mu);
  return clipboard.data.contains(format) ? TRUE : FALSE;
}

std::optional<std::string> ClipboardText() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mu);
  auto it = clipboard.data.find(CF_UNICODETEXT);
  if (it == clipboard.data.end()) return std::nullopt;
  // A test's look leaves the calling thread's last error as it was.
  const DWORD saved = GetLastError();
  std::optional<std::string> text;
  const std::size_t chars = GlobalSize(it->second) / sizeof(char16_t);
  if (const auto* block = static_cast<const char16_t*>(GlobalLock(it->second)); block != nullptr) {
    std::u16string wide;
    for (std::size_t i = 0; i < chars && block[i] != 0; ++i) wide.push_back(block[i]);
    text = Utf16ToUtf8(wide.c_str());
    GlobalUnlock(it->second);
  }
  SetLastError(saved);
  return text;
}

void ResetClipboard() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mu);
  FreeData(clipboard);
  clipboard.openerThread = 0;
}

}  // namespace tamrel::platform::win32k
