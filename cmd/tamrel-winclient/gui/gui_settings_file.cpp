/*
 * Turns guiSettings into INI text and back, and replaces the stored file in steps that keep the
 * old one until the new one is complete. A load runs from loadSettingsFile into parseSettingsINI,
 * which passes over what it cannot use and reports no error. A save runs through serializeINI,
 * writeTemporary, the replaceFile step and flushFolder, and does report failures. The key names
 * written by serializeINI must match those the parser compares, or a saved value is lost at the
 * next load.
 */
#include "cmd/tamrel-winclient/gui/gui_settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/control/member_session_io.h"
#include "cmd/tamrel-winclient/control/member_token_protection.h"
#include "cmd/tamrel-winclient/gui/gui_theme.h"
#include "cmd/tamrel-winclient/session/executable_dir.h"

namespace tamrel::winclient {

namespace {

// The leading ";" makes the parser skip this line as a comment; without it the header would be
// read as a setting.
constexpr std::string_view headerLine = "; Tamrel Windows minimal client settings（環境設置）";
constexpr std::string_view protectedPSKKey = "psk_dpapi_v1";

// Reads errno, so it must be called straight after the failed call, before an unlink or close can
// change the value.
base::Error systemError(std::string_view what, const std::string& path) {
  return base::Errorf("{} {}: {}", what, path, std::strerror(errno));
}

std::string joinedWithCommas(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ',';
    joined += item;
  }
  return joined;
}

// Matching is exact and anything else falls back to "en", so Lang holds one of its two values
// whatever the file says.
std::string languageFromFile(std::string_view value) {
  if (value == "zh-Hant" || value == "zh-TW" || value == "zh-HK") return "zh-Hant";
  return "en";
}

bool truthFromFile(std::string_view value) { return value == "1" || base::EqualFoldASCII(value, "true"); }

// A write may take just part of the bytes: the part taken is cut from the front and the loop goes
// on with the rest. A call interrupted by a signal is tried again.
base::Error writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::Errorf("write: {}", std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// "/data/x.ini" gives "/data", "/x.ini" gives "/" and "x.ini" gives ".", so the result can be
// opened as a folder in each case.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The rename is only durable once the folder's entry is on disk too.
void flushFolder(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Not reported as an error: by now the rename has taken effect and the new settings are in
  // place.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

base::Error renameOver(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return systemError("rename onto", to);
  return {};
}

// The temporary file's content, flushed; its name when it holds the bytes.
base::Result<std::string> writeTemporary(const std::string& path, std::string_view bytes) {
  // Made beside the target because rename cannot move a file from one file system to another.
  // mkstemp writes the real name over the six X's in this string, which the unlink below and the
  // caller's rename rely on.
  std::string temporary = path + ".tmp-XXXXXX";
  // mkstemp creates the file new with the owner-only bits 0600.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return base::Fail(systemError("create a temporary file for", path));
  // The first error is the one kept. close runs even after a failed write or flush, so the
  // descriptor is not leaked, and its own failure counts only when nothing failed before it.
  base::Error err = writeAll(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = systemError("flush", temporary);
  if (::close(fd) != 0 && !err) err = systemError("close", temporary);
  if (err) {
    ::unlink(temporary.c_str());
    return base::Fail(base::Wrap(err, "save settings"));
  }
  return temporary;
}

}  // namespace

base::Result<std::string> guiSettings::serializeINI() const {
  std::string protectedPSK;
  // Without a key the protected line is still written, with an empty value that the parser passes
  // over.
  if (!PSK.empty()) {
    auto sealed = protectMemberToken(PSK);
    if (!sealed) return base::Fail(base::Wrap(sealed.error(), "protect the pre-shared key"));
    protectedPSK = std::move(*sealed);
  }
  std::string out;
  out.append(headerLine).append("\n");
  out.append("server=").append(Server).append("\n");
  out.append(protectedPSKKey).append("=").append(protectedPSK).append("\n");
  out.append("dns=").append(joinedWithCommas(DNS)).append("\n");
  out.append("theme=").append(Theme).append("\n");
  out.append("lang=").append(Lang).append("\n");
  out.append("autostart=").append(Autostart ? "1" : "0").append("\n");
  return out;
}

std::string settingsPathFor(std::string_view executablePath) {
  // Both separators count: "C:\app\client.exe" is cut after "C:\app\", and the file name is added
  // there.
  const std::size_t separator = executablePath.find_last_of("/\\");
  if (separator == std::string_view::npos) return std::string(settingsFileName);
  return std::string(executablePath.substr(0, separator + 1)) + std::string(settingsFileName);
}

base::Result<std::string> settingsPath() {
  std::optional<std::string> folder = runningExecutableDir();
  if (!folder) return base::Fail(base::NewError("settings path: the running executable's path is unknown"));
  // The added "/" marks the whole folder as the directory part; without it settingsPathFor would
  // take the last folder's name for a file name and cut it off.
  return settingsPathFor(*folder + "/");
}

guiSettings parseSettingsINI(std::string_view bytes) {
  guiSettings settings;
  // A protected key that opens wins over a plain one wherever each stands.
  std::optional<std::string> openedPSK;
  for (std::string_view rawLine : base::SplitAll(bytes, '\n')) {
    const std::string_view line = base::TrimSpace(rawLine);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // Split at the first "=", so a value may hold more of them: "psk=ab==" gives the value "ab==".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = base::TrimSpace(line.substr(0, equals));
    const std::string_view value = base::TrimSpace(line.substr(equals + 1));
    // A key that appears twice takes its later value, and an empty "server" or "psk" line clears
    // an earlier one.
    if (key == "server") {
      settings.Server = value;
    } else if (key == "psk") {
      settings.PSK = value;
    } else if (key == protectedPSKKey) {
      if (value.empty()) continue;
      // Another user's or another machine's value does not open: it sets
      // nothing rather than failing the whole file.
      if (auto opened = unprotectMemberToken(value)) openedPSK = std::move(*opened);
    } else if (key == "dns") {
      settings.DNS = splitList(value);
    } else if (key == "theme") {
      if (guiThemes().contains(value)) settings.Theme = value;
    } else if (key == "lang") {
      settings.Lang = languageFromFile(value);
    } else if (key == "autostart") {
      settings.Autostart = truthFromFile(value);
    }
  }
  // Done after the loop so that a plain "psk" line further down cannot overwrite the opened key.
  if (openedPSK) settings.PSK = std::move(*openedPSK);
  return settings;
}

guiSettings loadSettingsFile(const std::string& path) {
  auto bytes = readFileIfExists(path);
  if (!bytes || !*bytes) return guiSettings{};
  return parseSettingsINI(**bytes);
}

const settingsFileSystem& realSettingsFileSystem() {
  static const settingsFileSystem fileSystem{.replaceFile = renameOver};
  return fileSystem;
}

base::Error saveSettingsFile(const std::string& path, const guiSettings& settings,
                             const settingsFileSystem& fileSystem) {
  auto bytes = settings.serializeINI();
  // The key is protected before the disk is touched, so a failure here leaves no temporary file
  // behind.
  if (!bytes) return base::Wrap(bytes.error(), "save settings");
  auto temporary = writeTemporary(path, *bytes);
  if (!temporary) return temporary.error();
  // After a successful rename the temporary name no longer exists; only the failed case has a file
  // to remove.
  if (base::Error err = fileSystem.replaceFile(*temporary, path)) {
    ::unlink(temporary->c_str());
    return base::Wrap(err, "save settings");
  }
  flushFolder(path);
  return {};
}

}  // namespace tamrel::winclient
