// Arbitrary text through the readers of outside text: the process list's
// output and the scrubber. The image name must be a piece of the input that
// holds ".exe" or ".EXE"; every piece the scrubber takes out is longer than
// the "…" it leaves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/clientcore/quote.h"
#include "cmd/tamrel-winclient/clientcore/scrub.h"

using namespace tamrel::winclient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string image = tasklistImageName(text);
  if (!image.empty()) {
    if (text.find(image) == std::string_view::npos) std::abort();
    if (image.find(".exe") == std::string::npos && image.find(".EXE") == std::string::npos) std::abort();
  }

  if (scrubVisible(text).size() > text.size()) std::abort();

  std::string quoted = quoteText(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  return 0;
}
