#include "platform/drive_paths.h"

#include <cstdlib>
#include <vector>

#include "platform/utf16.h"

namespace tamrel::platform {

namespace {

constexpr std::u16string_view kFinalPathPrefix = u"\\\\?\\";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool ForbiddenInName(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

std::u16string Utf16OfAscii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::string DriveRoot() {
  const char* value = std::getenv(kDriveRootVariable);
  std::string root = value != nullptr && *value != '\0' ? value : kDefaultDriveRoot;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

namespace {

std::optional<std::string> LinuxPathOfText(std::string_view path) {
  auto wide = Utf8ToUtf16(path);
  if (!wide) return std::nullopt;
  return LinuxPathOf(*wide);
}

}  // namespace

std::string HostPathOf(std::string_view path) { return LinuxPathOfText(path).value_or(std::string(path)); }

std::string JoinHostPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += LinuxPathOfText(dir) ? '\\' : '/';
  return joined + std::string(name);
}

std::optional<std::string> LinuxPathOf(std::u16string_view path) {
  if (path.starts_with(kFinalPathPrefix)) path.remove_prefix(kFinalPathPrefix.size());
  if (path.size() < 3 || !IsDriveLetter(path[0]) || path[1] != u':' || !IsSeparator(path[2])) return std::nullopt;
  char drive = static_cast<char>(path[0] | 0x20);
  path.remove_prefix(3);
  std::vector<std::u16string_view> names;
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::u16string_view name = path.substr(0, end);
    path.remove_prefix(end < path.size() ? end + 1 : end);
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    for (char16_t c : name) {
      if (ForbiddenInName(c)) return std::nullopt;
    }
    names.push_back(name);
  }
  std::string out = DriveRoot() + "/" + drive;
  for (std::u16string_view name : names) {
    auto utf8 = Utf16ToUtf8(std::u16string(name).c_str());
    if (!utf8) return std::nullopt;
    out += "/" + *utf8;
  }
  return out;
}

std::optional<std::u16string> WindowsPathOf(std::string_view linux_path) {
  std::string root = DriveRoot() + "/";
  if (!linux_path.starts_with(root) || linux_path.size() < root.size() + 1) return std::nullopt;
  char drive = linux_path[root.size()];
  std::string_view rest = linux_path.substr(root.size() + 1);
  if (drive < 'a' || drive > 'z' || (!rest.empty() && rest.front() != '/')) return std::nullopt;
  std::u16string out{static_cast<char16_t>(drive - 'a' + 'A'), u':', u'\\'};
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t slash = rest.find('/', i + 1);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view name = rest.substr(i + 1, slash - i - 1);
    i = slash;
    if (name.empty()) continue;
    // Names came from Linux, so they are taken as UTF-8.
    auto wide = Utf8ToUtf16(name);
    if (!wide) return std::nullopt;
    if (out.back() != u'\\') out.push_back(u'\\');
    out += *wide;
  }
  return out;
}

std::optional<std::u16string> FinalPathOf(std::string_view linux_path) {
  auto path = WindowsPathOf(linux_path);
  if (!path) return std::nullopt;
  return std::u16string(kFinalPathPrefix) + *path;
}

std::u16string KnownFolderPath(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kProgramData: return Utf16OfAscii("C:\\ProgramData");
    case KnownFolder::kProgramFiles: return Utf16OfAscii("C:\\Program Files");
    case KnownFolder::kSystem: return Utf16OfAscii("C:\\Windows\\System32");
  }
  return {};
}

std::optional<std::u16string> LocalAppDataFolderPath() {
  const char* value = std::getenv("LOCALAPPDATA");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return Utf8ToUtf16(value);
}

}  // namespace tamrel::platform
