#include "cmd/tamrel-winclient/service/shared_state_path.h"

#include <locale.h>
#include <wctype.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "cmd/tamrel-winclient/service/ipc_handle.h"
#include "platform/fileapi.h"
#include "platform/utf16.h"

namespace tamrel::winclient {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a leading volume: an "X:" drive, or the "\\?\" prefix of a
// final path with the drive after it.
std::size_t volumeLength(std::string_view path) {
  std::size_t prefix = 0;
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '?' && isSeparator(path[3])) {
    prefix = 4;
  }
  std::string_view rest = path.substr(prefix);
  if (rest.size() >= 2 && rest[1] == ':' && isDriveLetter(rest[0])) return prefix + 2;
  return prefix;
}

std::string joinWindowsPath(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && !isSeparator(joined.back())) joined += '\\';
  joined += name;
  return joined;
}

// The code points of UTF-8 text; bytes that are not UTF-8 stand for
// themselves, so that such text still compares byte for byte.
std::u32string codePoints(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t extra = byte < 0x80 ? 0 : (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : (byte & 0xF8) == 0xF0 ? 3 : 4;
    char32_t code = extra == 0 ? byte : extra == 1 ? byte & 0x1F : extra == 2 ? byte & 0x0F : byte & 0x07;
    bool valid = extra < 4 && i + extra < text.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += static_cast<char32_t>(0xDC00 | byte);  // a lone surrogate never comes from valid UTF-8
      i += 1;
      continue;
    }
    out += code;
    i += extra + 1;
  }
  return out;
}

// Unicode case mapping from the C.UTF-8 locale, read once; the process's
// own locale is left alone.
locale_t caseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t simpleFold(char32_t c) {
  locale_t locale = caseLocale();
  if (locale == static_cast<locale_t>(nullptr)) return c >= U'A' && c <= U'Z' ? c + 32 : c;
  return static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), locale), locale));
}

bool equalFold(std::string_view a, std::string_view b) {
  std::u32string left = codePoints(a), right = codePoints(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i] && simpleFold(left[i]) != simpleFold(right[i])) return false;
  }
  return true;
}

std::vector<std::string> sharedDirTexts() {
  std::vector<std::string> dirs{cleanWindowsPath(sharedWinStateDir)};
  if (const char* programData = std::getenv("ProgramData"); programData != nullptr && *programData != '\0') {
    dirs.push_back(cleanWindowsPath(joinWindowsPath(joinWindowsPath(programData, "Tamrel"), "winclient")));
  }
  return dirs;
}

struct fileIdentity {
  platform::DWORD volume;
  platform::DWORD indexHigh;
  platform::DWORD indexLow;
  bool operator==(const fileIdentity&) const = default;
};

// The volume and file index of the directory at dir, following links, or
// none when it cannot be opened.
std::optional<fileIdentity> directoryIdentity(const std::string& dir) {
  std::optional<std::u16string> wide = platform::Utf8ToUtf16(dir);
  if (!wide) return std::nullopt;
  ipcHandle handle(platform::CreateFileW(wide->c_str(), platform::FILE_READ_ATTRIBUTES,
                                         platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE |
                                             platform::FILE_SHARE_DELETE,
                                         nullptr, platform::OPEN_EXISTING, platform::FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
  if (!handle.valid()) return std::nullopt;
  platform::BY_HANDLE_FILE_INFORMATION information{};
  if (!platform::GetFileInformationByHandle(handle.get(), &information)) return std::nullopt;
  if (!(information.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return fileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

}  // namespace

std::string cleanWindowsPath(std::string_view path) {
  std::size_t volume = volumeLength(path);
  std::string out(path.substr(0, volume));
  for (char& c : out) c = c == '/' ? '\\' : c;
  std::string_view rest = path.substr(volume);
  const bool rooted = !rest.empty() && isSeparator(rest.front());
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    while (!rest.empty() && isSeparator(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing lies above the root
    }
    parts.push_back(part);
  }
  if (rooted) out += '\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  if (parts.empty() && !rooted) out += '.';
  return out;
}

std::string windowsPathDir(std::string_view path) {
  std::size_t volume = volumeLength(path);
  std::size_t last = path.size();
  while (last > volume && !isSeparator(path[last - 1])) --last;
  return cleanWindowsPath(std::string(path.substr(0, volume)) + std::string(path.substr(volume, last - volume)));
}

bool sharedWinStatePath(std::string_view path) {
  std::string dir = windowsPathDir(path);
  std::vector<std::string> shared = sharedDirTexts();
  for (const std::string& candidate : shared) {
    if (equalFold(dir, candidate)) return true;
  }
  // A link to the shared directory, or a spelling of it that the text test
  // does not see, must not turn its files into plain ones.
  std::optional<fileIdentity> identity = directoryIdentity(dir);
  if (!identity) return false;
  for (const std::string& candidate : shared) {
    if (directoryIdentity(candidate) == identity) return true;
  }
  return false;
}

}  // namespace tamrel::winclient
