// The built-in rule set: in force until the control plane sends rules and
// again after a reset.
#pragma once

#include <vector>

#include "splitrule/rule.h"

namespace tamrel::splitrule {

// The 63 built-in lines, parsed.
std::vector<Rule> DefaultRules();

// The built-in DOMAIN, DOMAIN-SUFFIX and DOMAIN-KEYWORD rules in built-in
// order: the part of the built-in set that a remote set is composed with.
const std::vector<Rule>& builtinDomainRules();

}  // namespace tamrel::splitrule
