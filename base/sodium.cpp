#include "base/sodium.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace tamrel::base {

void EnsureSodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium initialisation failed\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace tamrel::base
