// Rule lists in their JSON form as the control plane sends them with the
// lease: any text is read as an array of strings or refused without a crash,
// and a list read writes back to JSON that reads as the same list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "splitrule/rule.h"
#include "splitrule/rules_json.h"

using namespace tamrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lines = splitrule::ParseRulesJSON(text);
  if (!lines) return 0;
  auto again = splitrule::ParseRulesJSON(splitrule::StringsJSON(*lines));
  if (!again || *again != *lines) __builtin_trap();
  if (splitrule::ParseRules(*lines).size() > splitrule::MaxRules) __builtin_trap();
  return 0;
}
