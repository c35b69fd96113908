#include "cmd/tamrel-winclient/winnet/owner_liveness.h"

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"

namespace tamrel::winclient {

winProcessProbes systemProcessProbes() {
  return {
      .alive = [](int pid) { return processAlive(pid); },
      .imageName = [](int pid) { return processImageName(pid); },
      .created = [](int pid) { return processCreated(pid); },
  };
}

winOwnerVerdict judgeWinOwner(const WinRunState& record, const winProcessProbes& probes) {
  const int pid = record.PID;
  if (!probes.alive(pid)) return winOwnerVerdict::dead;
  // A process that ends while it is examined leaves an unreadable identity
  // behind; asking once more tells that from one that hides its identity.
  auto unreadable = [&] { return probes.alive(pid) ? winOwnerVerdict::unverifiable : winOwnerVerdict::dead; };

  const std::string image = probes.imageName(pid);
  if (image.empty()) return unreadable();
  if (record.Exe.empty()) return winOwnerVerdict::unverifiable;
  if (!base::EqualFoldASCII(image, record.Exe)) return winOwnerVerdict::dead;

  base::Result<std::uint64_t> created = probes.created(pid);
  if (!created) return unreadable();
  if (record.ProcessCreated == 0) return winOwnerVerdict::unverifiable;
  return *created == record.ProcessCreated ? winOwnerVerdict::sameOwner : winOwnerVerdict::dead;
}

}  // namespace tamrel::winclient
