// Arbitrary bytes as "state.json". A refusal says why; a file that reads
// is written again (as the owning run would save it) and reads back as the
// same record, and writing that record again gives the same bytes.
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/tamrel-winclient/session/run_state_codec.h"

using namespace tamrel;
using namespace tamrel::winclient;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An offset of its own, so that local times are really converted.
  setenv("TZ", "XXX-05:30", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto loaded = parseWinRunState(bytes);
  if (!loaded) {
    const std::string& message = loaded.error().Message();
    bool saysWhy = base::Is(loaded.error(), errWinStateMirrorMismatch) ||
                   (base::Is(loaded.error(), errWinStateCorrupt) &&
                    message.size() > errWinStateCorrupt.Message().size() + 2);
    if (!saysWhy) __builtin_trap();
    return 0;
  }
  auto written = marshalWinRunState("/fuzz/state.json", *loaded);
  if (!written) __builtin_trap();
  auto again = parseWinRunState(*written);
  if (!again) __builtin_trap();

  WinRunState expected = *loaded;
  if (expected.State != winStateRunning) expected.Transport.clear();
  if (*again != expected) __builtin_trap();

  auto rewritten = marshalWinRunState("/fuzz/state.json", *again);
  if (!rewritten || *rewritten != *written) __builtin_trap();
  return 0;
}
