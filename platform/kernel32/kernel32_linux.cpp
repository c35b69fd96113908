/*
 * Keeps a last-error code for each thread and builds waitable handles on Linux file descriptors. A
 * handle is the address of a small heap object, entered in a mutex-guarded set when it is made and
 * looked up there before it is dereferenced. Setting an event writes to its descriptor, and a wait
 * gathers the descriptors of its handles into one poll call. Closing first offers the handle to
 * the registered closers and then tries the events kept here.
 */
#include "platform/kernel32.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace tamrel::platform {

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

// The kind decides who may end a handle: CloseHandle takes only kEvent, FreeDescriptorWaitHandle
// only kDescriptor.
enum class ObjectKind { kEvent, kDescriptor };

struct WaitObject {
  ObjectKind kind;
  // Owned for an event, whose descriptor CloseHandle closes; borrowed for a descriptor handle,
  // whose creator closes it.
  int fd;
};

// The objects alive, so that a stray or closed handle is told from ours
// without reading the memory it points to.
struct Objects {
  std::mutex mu;
  std::unordered_set<WaitObject*> live;
};

Objects& LiveObjects() {
  static Objects* objects = new Objects;  // used until the process ends
  return *objects;
}

HANDLE Adopt(WaitObject* object) {
  Objects& objects = LiveObjects();
  std::lock_guard lock(objects.mu);
  objects.live.insert(object);
  return object;
}

// Compares the pointer value only. The lock covers just the lookup, so the caller must keep the
// handle open while it uses the result.
WaitObject* ObjectOf(HANDLE handle) {
  Objects& objects = LiveObjects();
  std::lock_guard lock(objects.mu);
  auto* object = static_cast<WaitObject*>(handle);
  return objects.live.contains(object) ? object : nullptr;
}

void Release(WaitObject* object) {
  {
    Objects& objects = LiveObjects();
    std::lock_guard lock(objects.mu);
    // Leaves the set before the delete, so a lookup can't return an object that is already freed.
    objects.live.erase(object);
  }
  delete object;
}

DWORD FromErrno(int err) {
  switch (err) {
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_INVALID_HANDLE;
  }
}

}  // namespace

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

HANDLE CreateEventW(void* /*security_attributes*/, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  if (!manual_reset || name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // A manual-reset event is a counter that is never read: once written it
  // stays readable, so every waiter sees it signalled.
  int fd = eventfd(initial_state ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    SetLastError(FromErrno(errno));
    return nullptr;
  }
  return Adopt(new WaitObject{.kind = ObjectKind::kEvent, .fd = fd});
}

BOOL SetEvent(HANDLE event) {
  WaitObject* object = ObjectOf(event);
  // A descriptor handle is refused here, since the write below would put eight bytes into its
  // creator's descriptor.
  if (object == nullptr || object->kind != ObjectKind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::uint64_t one = 1;
  // EAGAIN means the counter is at its maximum; it is still readable, so the event is already set
  // and the call succeeds.
  if (write(object->fd, &one, sizeof one) != sizeof one && errno != EAGAIN) {
    SetLastError(FromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

namespace {
std::atomic<HandleCloser> otherClosers[kMaxHandleClosers]{};
}  // namespace

void RegisterHandleCloser(HandleCloser closer) {
  for (auto& slot : otherClosers) {
    HandleCloser empty = nullptr;
    // A failed exchange stores the slot's current value in empty, which exposes a repeat. With
    // slots A, B, registering B fails on the first with A, then on the second with B, and returns.
    if (slot.compare_exchange_strong(empty, closer) || empty == closer) return;
  }
  std::abort();  // more stand-ins than slots: a build mistake, found at once
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

BOOL CloseHandle(HANDLE handle) {
  for (const auto& slot : otherClosers) {
    if (HandleCloser closer = slot.load(); closer != nullptr && closer(handle)) return TRUE;
  }
  WaitObject* object = ObjectOf(handle);
  if (object == nullptr || object->kind != ObjectKind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  close(object->fd);
  Release(object);
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (wait_all) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  pollfd fds[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    WaitObject* object = ObjectOf(handles[i]);
    if (object == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    fds[i] = pollfd{.fd = object->fd, .events = POLLIN, .revents = 0};
  }
  using Clock = std::chrono::steady_clock;
  // Fixed once, so a wait resumed after a signal gets only the time that remains.
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      // Rounds up: 0.3 ms left polls for 1 ms, where rounding down would time out early. A wait of
      // 0 ms polls once without blocking.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    int ready = poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      SetLastError(FromErrno(errno));
      return WAIT_FAILED;
    }
    if (ready == 0) return WAIT_TIMEOUT;
    // Scans upward, so if entries 1 and 2 of three are readable the result is WAIT_OBJECT_0 + 1.
    for (DWORD i = 0; i < count; ++i) {
      if (fds[i].revents & POLLNVAL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      // A failed descriptor counts as signalled: the waiter's next call on
      // it reports the failure.
      if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) return WAIT_OBJECT_0 + i;
    }
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

HANDLE NewDescriptorWaitHandle(int fd) {
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return Adopt(new WaitObject{.kind = ObjectKind::kDescriptor, .fd = fd});
}

void FreeDescriptorWaitHandle(HANDLE handle) {
  WaitObject* object = ObjectOf(handle);
  if (object == nullptr || object->kind != ObjectKind::kDescriptor) return;
  // Deletes only the wrapper; the descriptor stays open.
  Release(object);
}

}  // namespace tamrel::platform
