// Arbitrary bytes as a sign-in reply's Set-Cookie values and as a saved
// member-session file. A token is either a piece of the header as sent or
// its percent-decoding, and a decoded token never carries control bytes
// (they would split the headers of every later request). A session file
// that reads is written again and reads back the same.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cmd/tamrel-winclient/control/member_cookie.h"
#include "cmd/tamrel-winclient/control/member_session_file.h"

using namespace tamrel::winclient;

namespace {

bool hasControlByte(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/tamrel-fuzz-dpapi-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) __builtin_trap();
  setenv("TAMREL_DPAPI_DIR", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string token = sessionTokenFromSetCookie(text);
  if (!token.empty() && text.find(token) == std::string_view::npos && hasControlByte(token)) __builtin_trap();

  auto session = decodeMemberSessionFile(text);
  if (!session) return 0;
  auto written = encodeMemberSessionFile(*session);
  if (!written) return 0;
  auto again = decodeMemberSessionFile(*written);
  if (!again || again->Token != session->Token || again->Email != session->Email ||
      again->APIBase != session->APIBase || again->IssuedAt != session->IssuedAt) {
    __builtin_trap();
  }
  return 0;
}
