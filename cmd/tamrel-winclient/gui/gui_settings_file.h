// The single-window GUI's few stored choices: "tamrel-winclient.ini" next to
// the executable, with the theme, language and autostart choice the GUI
// changes and the server, pre-shared key and DNS list only a hand edit
// supplies. The key is kept protected for the current Windows user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"

namespace tamrel::winclient {

struct guiSettings {
  std::string Server{};  // "host:port"; empty: none
  std::string PSK{};     // for that server; empty: none
  std::vector<std::string> DNS{};
  std::string Theme{defaultThemeID};
  std::string Lang{"en"};  // "en" or "zh-Hant"
  bool Autostart = false;  // whether the Run value is wanted

  // The file's bytes; the key only in protected form. Fails only when the
  // key cannot be protected.
  base::Result<std::string> serializeINI() const;

  bool operator==(const guiSettings&) const = default;
};

inline constexpr std::string_view settingsFileName = "tamrel-winclient.ini";

// The directory of executablePath (up to its last "/" or "\") followed by
// settingsFileName; the bare name when the path has no separator.
std::string settingsPathFor(std::string_view executablePath);

// The settings file next to the running executable; an error when the
// executable's path cannot be found.
base::Result<std::string> settingsPath();

// The settings the file's text gives, starting from the defaults; unknown
// keys, lines without "=" and themes the table lacks are ignored.
guiSettings parseSettingsINI(std::string_view bytes);

// The defaults when the file cannot be read (a missing one included).
guiSettings loadSettingsFile(const std::string& path);

// The file-system steps of a save, replaceable so a test can make one fail.
struct settingsFileSystem {
  // Moves from over to, replacing it; an error when it cannot.
  base::Error (*replaceFile)(const std::string& from, const std::string& to);
};
const settingsFileSystem& realSettingsFileSystem();

// Writes the serialised settings whole into a temporary file in the same
// folder (owner-only, flushed to disk), then renames it over path, so a
// failure at any step leaves the previous file as it was.
base::Error saveSettingsFile(const std::string& path, const guiSettings& settings,
                             const settingsFileSystem& fileSystem = realSettingsFileSystem());

}  // namespace tamrel::winclient
