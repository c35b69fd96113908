#include "bridge/connect_options.h"

#include <utility>

namespace tamrel::bridge {

ConnectOption WithEntryCandidates(std::vector<EntryCandidate> list) {
  return [list = std::move(list)](connectOptions& options) { options.entries = list; };
}

ConnectOption WithUserSelected() {
  return [](connectOptions& options) { options.userSelected = true; };
}

connectOptions applyConnectOptions(std::span<const ConnectOption> options) {
  connectOptions out;
  for (const ConnectOption& option : options) {
    if (option) option(out);
  }
  return out;
}

}  // namespace tamrel::bridge
