#include "splitrule/rule.h"

#include "base/netip.h"
#include "base/text.h"

namespace tamrel::splitrule {

namespace {

constexpr std::size_t kMaxDomainBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

std::optional<RuleType> ParseType(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "DOMAIN") return RuleType::Domain;
  if (upper == "DOMAIN-SUFFIX") return RuleType::DomainSuffix;
  if (upper == "DOMAIN-KEYWORD") return RuleType::DomainKeyword;
  if (upper == "IP-CIDR") return RuleType::IPCIDR;
  if (upper == "MATCH") return RuleType::Match;
  return std::nullopt;
}

std::optional<Action> ParseAction(std::string_view word) {
  std::string lower = base::AsciiLower(word);
  if (lower == "proxy" || lower == "tunnel") return Action::Tunnel;
  if (lower == "direct") return Action::Direct;
  return std::nullopt;
}

bool LabelCharOK(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string_view RuleTypeText(RuleType type) {
  switch (type) {
    case RuleType::Domain: return "DOMAIN";
    case RuleType::DomainSuffix: return "DOMAIN-SUFFIX";
    case RuleType::DomainKeyword: return "DOMAIN-KEYWORD";
    case RuleType::IPCIDR: return "IP-CIDR";
    case RuleType::Match: return "MATCH";
  }
  return "MATCH";
}

bool ruleDomainOK(std::string_view domain) {
  if (domain.empty() || domain.size() > kMaxDomainBytes) return false;
  if (domain.front() == '.' || domain.back() == '.') return false;
  for (std::string_view label : base::SplitAll(domain, '.')) {
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    for (char c : label) {
      if (!LabelCharOK(c)) return false;
    }
  }
  return true;
}

std::string Rule::String() const {
  std::string word = Action == Action::Tunnel ? "PROXY" : "DIRECT";
  switch (Type) {
    case RuleType::Match: return "MATCH," + word;
    case RuleType::IPCIDR: return "IP-CIDR," + Payload + "," + word + (NoResolve ? ",no-resolve" : "");
    default: return std::string(RuleTypeText(Type)) + "," + Payload + "," + word;
  }
}

std::optional<Rule> ParseRule(std::string_view line) {
  line = base::TrimSpace(line);
  if (line.empty()) return std::nullopt;
  std::vector<std::string_view> fields = base::SplitAll(line, ',');
  for (auto& field : fields) field = base::TrimSpace(field);

  auto type = ParseType(fields[0]);
  if (!type) return std::nullopt;
  std::size_t action_at = *type == RuleType::Match ? 1 : 2;
  if (fields.size() <= action_at) return std::nullopt;
  auto action = ParseAction(fields[action_at]);
  if (!action) return std::nullopt;
  bool has_flag = false;
  for (std::size_t i = action_at + 1; i < fields.size(); ++i) {
    if (base::AsciiLower(fields[i]) != "no-resolve") return std::nullopt;
    has_flag = true;
  }

  Rule rule;
  rule.Type = *type;
  rule.Action = *action;
  rule.NoResolve = has_flag && *type == RuleType::IPCIDR;
  switch (*type) {
    case RuleType::Domain:
    case RuleType::DomainSuffix:
    case RuleType::DomainKeyword: {
      std::string_view payload = fields[1];
      if (!payload.empty() && payload.back() == '.') payload.remove_suffix(1);
      rule.Payload = base::AsciiLower(payload);
      if (!ruleDomainOK(rule.Payload)) return std::nullopt;
      break;
    }
    case RuleType::IPCIDR: {
      auto prefix = base::ParsePrefix(fields[1]);
      if (!prefix) return std::nullopt;
      rule.Payload = prefix->Masked().String();
      break;
    }
    case RuleType::Match: break;
  }
  return rule;
}

std::vector<Rule> ParseRules(const std::vector<std::string>& lines) {
  std::vector<Rule> out;
  for (const auto& line : lines) {
    if (out.size() >= MaxRules) break;
    if (auto rule = ParseRule(line)) out.push_back(std::move(*rule));
  }
  return out;
}

}  // namespace tamrel::splitrule
