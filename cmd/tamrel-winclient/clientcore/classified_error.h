// Every failure of the client that can reach a user: a kind, a stable code
// word, an internal detail for logs and the ready user texts in English and
// Traditional Chinese. It travels inside a base::Error (AsError) and is
// found again anywhere in a wrapped chain (FindClassified).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::winclient {

using guiFailKind = int;
inline constexpr guiFailKind guiFailAddress = 0;
inline constexpr guiFailKind guiFailUnreachable = 1;
inline constexpr guiFailKind guiFailHandshake = 2;
// Also every local permission, configuration and internal failure.
inline constexpr guiFailKind guiFailTunPermission = 3;
inline constexpr guiFailKind guiFailAuth = 4;
inline constexpr guiFailKind guiFailUpdate = 5;

struct classifiedError {
  guiFailKind Kind = guiFailTunPermission;
  std::string Code;
  std::string Detail;  // for logs only: may hold addresses and raw input
  std::string En;
  std::string Zh;

  // Code ": " Detail, the text logs show.
  std::string Error() const;
  // "address_format", "unreachable", "auth", "local" or "update".
  std::string Category() const;
  // Zh when the display language is "zh-Hant", else En.
  std::string Message() const;

  // As a base::Error whose text is Error() and which carries this value.
  base::Error AsError() const;
};

// The classified error err is or wraps; none when there is none in its chain.
const classifiedError* FindClassified(const base::Error& err);

}  // namespace tamrel::winclient
