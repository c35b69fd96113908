#include "cmd/tamrel-winclient/winnet/process_identity.h"

#include <array>

#include "base/encoding.h"
#include "base/random.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "platform/kernel32.h"
#include "platform/processthreadsapi.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

namespace {

constexpr std::size_t kOwnerTokenBytes = 16;

std::uint64_t joined(const platform::FILETIME& time) {
  return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

}  // namespace

base::Result<std::uint64_t> processCreated(int pid) {
  if (pid <= 0) return base::Fail(base::Wrap(platform::WinError(platform::ERROR_INVALID_PARAMETER), "OpenProcess"));
  platform::HANDLE process = platform::OpenProcess(platform::PROCESS_QUERY_LIMITED_INFORMATION, platform::FALSE,
                                                   static_cast<platform::DWORD>(pid));
  if (process == nullptr) return base::Fail(base::Wrap(platform::LastWinError(), "OpenProcess"));
  platform::FILETIME creation{}, exit{}, kernel{}, user{};
  const bool queried = platform::GetProcessTimes(process, &creation, &exit, &kernel, &user);
  base::Error queryError = queried ? base::Error() : base::Wrap(platform::LastWinError(), "GetProcessTimes");
  if (!platform::CloseHandle(process) && !queryError) queryError = base::Wrap(platform::LastWinError(), "CloseHandle");
  if (queryError) return base::Fail(queryError);
  return joined(creation);
}

bool processMatchesState(const std::optional<WinRunState>& state) {
  if (!state || state->ProcessCreated == 0 || state->OwnerToken.empty()) return false;
  if (!processMatches(state->PID, state->Exe)) return false;
  auto created = processCreated(state->PID);
  return created && *created == state->ProcessCreated;
}

base::Result<std::string> newOwnerToken() {
  std::array<std::uint8_t, kOwnerTokenBytes> bytes{};
  if (base::Error err = base::RandomBytes(bytes)) return base::Fail(err);
  return base::HexEncode(bytes);
}

}  // namespace tamrel::winclient
