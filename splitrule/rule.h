// Split rule lines: the small text syntax that says which host names and
// addresses go through the tunnel and which go past it, its parser and the
// canonical text of a parsed rule.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::splitrule {

enum class RuleType { Domain, DomainSuffix, DomainKeyword, IPCIDR, Match };
enum class Action { Tunnel, Direct };

// "DOMAIN", "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "IP-CIDR", "MATCH".
std::string_view RuleTypeText(RuleType type);

// The most rules one parsed list keeps and the most lines a remote set may have.
inline constexpr std::size_t MaxRules = 512;

struct Rule {
  splitrule::RuleType Type = RuleType::Match;
  // Domain types: lower case, no trailing dot. IP-CIDR: the masked prefix in
  // canonical text. MATCH: empty.
  std::string Payload;
  splitrule::Action Action = Action::Tunnel;
  // Set only on IP-CIDR rules written with "no-resolve".
  bool NoResolve = false;

  // The canonical line: parsing it gives this rule again.
  std::string String() const;

  bool operator==(const Rule&) const = default;
};

// One line; none when the line is rejected.
std::optional<Rule> ParseRule(std::string_view line);

// The accepted rules of lines, in order; rejected lines are skipped, and
// parsing stops once MaxRules rules have been accepted.
std::vector<Rule> ParseRules(const std::vector<std::string>& lines);

// Whether a lower-cased text may be a domain or keyword payload.
bool ruleDomainOK(std::string_view domain);

}  // namespace tamrel::splitrule
