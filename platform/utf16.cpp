#include "platform/utf16.h"

namespace tamrel::platform {

base::Result<std::u16string> UTF16FromString(std::string_view text) {
  auto wide = Utf8ToUtf16(text);
  if (!wide) return base::Fail(base::NewError("invalid argument"));
  return *std::move(wide);
}

}  // namespace tamrel::platform
