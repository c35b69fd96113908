#include "bridge/entry_candidates.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/netip.h"
#include "base/text.h"
#include "transport/ws/ws_dial.h"

namespace tamrel::bridge {

const base::Error ErrInvalidEntryHost = base::NewError("invalid host");
const base::Error ErrInvalidEntryPort = base::NewError("invalid port");
const base::Error ErrInvalidEntryProtocol = base::NewError("invalid protocol");
const base::Error ErrTooManyEntryCandidates = base::NewError("too many entry candidates");
const base::Error ErrInsecureCandidateAfterWSS = base::NewError("insecure candidate after wss");
const base::Error ErrEntryCandidatesNotArray = base::NewError("tamrel/bridge: entry_candidates must be a JSON array");
const base::Error ErrEntryCandidatesOverLimit =
    base::Errorf("tamrel/bridge: entry_candidates exceeds {} entries", entryCandidateLimit);

namespace {

constexpr std::string_view kAutoWord = "auto";
constexpr std::string_view kSecureWord = "wss";
constexpr std::array<std::string_view, 7> kProtocolWords = {kAutoWord, "udp", "tcp", "tls", "ws", kSecureWord, "quic"};

// 1 to 253 letters, digits, dots, underscores and hyphens, beginning and
// ending with a letter or digit.
const RE2& entryHostPattern() {
  static const RE2 pattern("^[A-Za-z0-9](?:[A-Za-z0-9._-]{0,251}[A-Za-z0-9])?$");
  return pattern;
}

base::Result<std::string> normalizeHost(std::string_view host) {
  host = base::TrimSpace(host);
  // Brackets are not part of a host, so only a bare IPv6 literal holds a colon.
  if (host.find(':') != std::string_view::npos) {
    if (!base::ParseAddr(host)) return base::Fail(ErrInvalidEntryHost);
    return base::AsciiLower(host);
  }
  if (!RE2::FullMatch(host, entryHostPattern())) return base::Fail(ErrInvalidEntryHost);
  return std::string(host);
}

// A JSON string field of an item: null leaves it as it was.
bool readText(const nlohmann::ordered_json& value, std::string& out) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// A JSON integer field of an item: null leaves it as it was; a fraction, an
// exponent or a value beyond the signed 64-bit range is a wrong type, not a
// port to check.
bool readInteger(const nlohmann::ordered_json& value, std::int64_t& out) {
  if (value.is_null()) return true;
  if (value.is_number_unsigned()) {
    const auto wide = value.get<std::uint64_t>();
    if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(wide);
    return true;
  }
  if (!value.is_number_integer()) return false;
  out = value.get<std::int64_t>();
  return true;
}

// One array item as the wire gives it, before normalisation; nullopt for a
// null item. Keys are compared without regard to letter case and taken in
// text order, so a later spelling of a key overrides an earlier one.
base::Result<std::optional<EntryCandidate>> decodeItem(const nlohmann::ordered_json& item) {
  if (item.is_null()) return std::nullopt;
  if (!item.is_object()) return base::Fail(ErrEntryCandidatesNotArray);
  EntryCandidate candidate;
  for (const auto& [key, value] : item.items()) {
    const std::string folded = base::AsciiLower(key);
    const bool read = folded == "host"       ? readText(value, candidate.Host)
                      : folded == "port"     ? readInteger(value, candidate.Port)
                      : folded == "protocol" ? readText(value, candidate.Protocol)
                                             : true;
    if (!read) return base::Fail(ErrEntryCandidatesNotArray);
  }
  return std::optional<EntryCandidate>(std::move(candidate));
}

}  // namespace

base::Result<EntryCandidate> normalizeEntryCandidate(std::string_view host, std::int64_t port,
                                                     std::string_view protocol) {
  auto normalHost = normalizeHost(host);
  if (!normalHost) return base::Fail(normalHost.error());
  if (port < 1 || port > 65535) return base::Fail(ErrInvalidEntryPort);
  std::string word = base::AsciiLower(base::TrimSpace(protocol));
  if (word.empty()) word = kAutoWord;
  if (std::find(kProtocolWords.begin(), kProtocolWords.end(), word) == kProtocolWords.end()) {
    return base::Fail(ErrInvalidEntryProtocol);
  }
  if (word == kSecureWord) {
    if (base::Error err = transport::ValidateWSSHost(*normalHost)) return base::Fail(err);
  }
  return EntryCandidate{.Host = std::move(*normalHost), .Port = port, .Protocol = std::move(word)};
}

base::Result<validatedEntries> validateEntries(const std::vector<EntryCandidate>& list) {
  if (list.size() > entryCandidateLimit) return base::Fail(ErrTooManyEntryCandidates);
  validatedEntries out;
  out.entries.reserve(list.size());
  for (const EntryCandidate& entry : list) {
    auto normal = normalizeEntryCandidate(entry.Host, entry.Port, entry.Protocol);
    if (!normal) return base::Fail(normal.error());
    // A secure list never falls back to a carrier without a verified server.
    if (out.secure && normal->Protocol != kSecureWord) return base::Fail(ErrInsecureCandidateAfterWSS);
    out.secure = out.secure || normal->Protocol == kSecureWord;
    out.entries.push_back(std::move(*normal));
  }
  return out;
}

base::Result<std::vector<EntryCandidate>> ParseEntryCandidatesJSON(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.empty()) return std::vector<EntryCandidate>{};
  const auto doc = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) return base::Fail(ErrEntryCandidatesNotArray);

  std::vector<std::optional<EntryCandidate>> items;
  items.reserve(std::min(doc.size(), entryCandidateLimit + 1));
  for (const auto& element : doc) {
    auto item = decodeItem(element);
    if (!item) return base::Fail(item.error());
    items.push_back(std::move(*item));
  }
  if (items.size() > entryCandidateLimit) return base::Fail(ErrEntryCandidatesOverLimit);

  std::vector<EntryCandidate> distinct;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t n = i + 1;
    if (!items[i]) return base::Fail(base::Errorf("tamrel/bridge: invalid entry_candidates item {}", n));
    auto normal = normalizeEntryCandidate(items[i]->Host, items[i]->Port, items[i]->Protocol);
    if (!normal) {
      return base::Fail(base::WrapText(
          fmt::format("tamrel/bridge: invalid entry_candidates item {}: {}", n, normal.error().Message()),
          normal.error()));
    }
    if (std::find(distinct.begin(), distinct.end(), *normal) == distinct.end()) distinct.push_back(*normal);
  }
  auto validated = validateEntries(distinct);
  if (!validated) return base::Fail(validated.error());
  return std::move(validated->entries);
}

}  // namespace tamrel::bridge
