// Where this host keeps a user's private data for a stand-in (the data
// protection key, the registry hive): a directory named by an environment
// variable, else one under the user's home, made private to the user.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tamrel::platform {

// An absolute $variable, else underHome below an absolute $HOME; empty when
// neither is usable.
inline std::string UserDirectoryFromEnvironment(const char* variable, std::string_view underHome) {
  if (const char* dir = std::getenv(variable); dir != nullptr && *dir != '\0') {
    return dir[0] == '/' ? std::string(dir) : std::string();
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/" + std::string(underHome);
}

// Makes dir and its missing parents, each one made private to the user
// (0700); 0, or the errno of the step that failed.
inline int MakePrivateDirectories(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string prefix = dir.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

}  // namespace tamrel::platform
