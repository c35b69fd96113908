// A small file only its owner may read and write, written where other
// processes look for it. Whatever was at the path before is replaced, and a
// link there is never followed, so the write cannot be turned onto another
// file.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

base::Error writeOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tamrel::winclient
