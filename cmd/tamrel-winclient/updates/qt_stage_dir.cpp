#include "cmd/tamrel-winclient/updates/qt_stage_dir.h"

#include <fmt/format.h>

namespace tamrel::winclient {

platform::SecurityDescriptor qtStageDescriptor(const platform::Sid& user) {
  std::string sid = platform::SidText(user);
  // Made from a fixed text and a SID of our own formatting: it always parses.
  return *platform::ParseSddl(fmt::format("O:{0}D:P(A;OICI;FA;;;{0})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", sid));
}

bool qtStageRootDACLMatches(const platform::SecurityDescriptor& actual, const platform::SecurityDescriptor& expected) {
  // Same type, flags, mask and SID give the same entry size too.
  return actual.daclProtected && actual.daclPresent && expected.daclPresent && actual.dacl == expected.dacl;
}

}  // namespace tamrel::winclient
