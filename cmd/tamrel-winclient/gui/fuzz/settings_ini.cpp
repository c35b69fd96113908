// Arbitrary bytes as a hand-edited settings file. Whatever it holds, the
// settings read from it name a known theme and language and carry no empty or
// untrimmed DNS entry, and settings without a key survive being written and
// read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/tamrel-winclient/gui/gui_settings_file.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"

using namespace tamrel::winclient;

namespace {

bool trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  return !s.empty() && blanks.find(s.front()) == std::string_view::npos &&
         blanks.find(s.back()) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  guiSettings settings = parseSettingsINI(bytes);
  if (!guiThemes().contains(settings.Theme)) std::abort();
  if (settings.Lang != "en" && settings.Lang != "zh-Hant") std::abort();
  for (const auto& server : settings.DNS) {
    if (!trimmed(server) || server.find(',') != std::string::npos) std::abort();
  }
  settings.PSK.clear();
  auto written = settings.serializeINI();
  if (!written) std::abort();
  if (!(parseSettingsINI(*written) == settings)) std::abort();
  return 0;
}
