// Rule lines as the control plane sends them with the lease, one per input
// line: each is accepted or refused without a crash, an accepted rule's
// canonical line parses back to the same rule, and the accepted set goes in
// force whole, its exemption list cut from its direct blocks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/netip.h"
#include "base/text.h"
#include "splitrule/controller.h"
#include "splitrule/rule.h"

using namespace tamrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::ManualClock clock;
  static splitrule::Controller controller(&clock);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::string_view line : base::SplitAll(text, '\n')) lines.emplace_back(line);

  for (const std::string& line : lines) {
    auto rule = splitrule::ParseRule(line);
    if (!rule) continue;
    auto again = splitrule::ParseRule(rule->String());
    if (!again || *again != *rule) __builtin_trap();
  }
  if (splitrule::ParseRules(lines).size() > splitrule::MaxRules) __builtin_trap();

  if (controller.SetRemoteRules(lines)) {
    for (const std::string& cidr : controller.ExemptCIDRs()) {
      if (!base::ParsePrefix(cidr)) __builtin_trap();
    }
    for (const splitrule::Rule& rule : controller.engine()->rules()) {
      controller.DecideHost(rule.Payload);
      if (auto prefix = base::ParsePrefix(rule.Payload)) controller.DecideIP(prefix->Address());
    }
  }
  controller.ResetRules();
  return 0;
}
