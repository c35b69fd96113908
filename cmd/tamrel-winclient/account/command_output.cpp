#include "cmd/tamrel-winclient/account/command_output.h"

#include <cerrno>
#include <system_error>

#include "cmd/tamrel-winclient/clientcore/fail_makers.h"

namespace tamrel::winclient {

base::Error writeOutput(std::FILE* out, std::string_view text) {
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fflush(out) == 0 && written) return {};
  int cause = errno != 0 ? errno : EIO;
  std::clearerr(out);
  return base::Errorf("write output: {}", std::generic_category().message(cause));
}

base::Error asInternalFailure(const base::Error& err) {
  if (!err) return {};
  return failInternal(err.Message()).AsError();
}

}  // namespace tamrel::winclient
