// Test support: an operation table that records what restoration asks of
// the host and fails the operation of one chosen stage.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/tamrel-winclient/winnet/runtime_ops.h"

namespace tamrel::winclient::testing {

struct scriptedHost {
  explicit scriptedHost(std::string failingSlot = "") : failing(std::move(failingSlot)) {}

  // The slot that fails: "validateAdapter", "restoreDNS", "flushDNS",
  // "deleteRoutes", "save", "remove"; empty: none.
  std::string failing;
  std::vector<std::string> calls;
  std::vector<WinRunState> saved;  // every state handed to save, also failed saves
  std::vector<std::vector<ownedWinRoute>> deleted;

  base::Error answer(const std::string& slot) {
    calls.push_back(slot);
    return slot == failing ? base::NewError(slot + " failed on the host") : base::Error();
  }

  winRuntimeOps ops() {
    winRuntimeOps table;
    table.validateAdapter = [this](const WinRunState&) { return answer("validateAdapter"); };
    table.restoreDNS = [this](const WinRunState&) { return answer("restoreDNS"); };
    table.flushDNS = [this] { return answer("flushDNS"); };
    table.deleteRoutes = [this](const std::vector<ownedWinRoute>& routes) {
      deleted.push_back(routes);
      return answer("deleteRoutes");
    };
    table.save = [this](const std::string&, const WinRunState& state) {
      saved.push_back(state);
      return answer("save");
    };
    table.remove = [this](const std::string&) { return answer("remove"); };
    return table;
  }
};

}  // namespace tamrel::winclient::testing
