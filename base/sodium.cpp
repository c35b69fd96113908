/*
 * Runs sodium_init inside a function-local static, which C++ initialises exactly once even when
 * several threads arrive together.
 */
#include "base/sodium.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace tamrel::base {

void EnsureSodium() {
  [[maybe_unused]] static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium initialisation failed\n", stderr);
      std::abort();
    }
    return true;
  }();
}

}  // namespace tamrel::base
