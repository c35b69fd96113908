// A seam for tests of the code above data protection: it sees every call and
// can make one fail with a chosen code or succeed with a chosen output, so a
// caller's handling of a failing, empty or oversized result can be shown
// without breaking a key. Nothing is installed outside tests; a call then
// costs one pointer load.
#pragma once

#include <optional>

#include "platform/windows_types.h"

namespace tamrel::platform {

enum class Crypt32Function { kProtect, kUnprotect };

// What a call does in place of its work.
struct Crypt32Substitute {
  enum class Kind {
    kFail,    // FALSE with lastError set
    kOutput,  // TRUE with outputBytes zero bytes (no buffer when 0)
  };
  Kind kind = Kind::kFail;
  DWORD lastError = ERROR_SUCCESS;
  DWORD outputBytes = 0;
};

class Crypt32Hooks {
 public:
  virtual ~Crypt32Hooks() = default;
  // Asked once at the start of every call, from the calling thread; nullopt
  // lets the call do its work.
  virtual std::optional<Crypt32Substitute> OnCall(Crypt32Function function) = 0;
};

// Installs hooks for all threads, or removes them with null. The caller keeps
// them alive while installed.
void SetCrypt32Hooks(Crypt32Hooks* hooks);

}  // namespace tamrel::platform
