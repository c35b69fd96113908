// Arbitrary text as the control plane's entry candidates, once as it is and
// once as the fields of items (lines of host TAB port TAB protocol, the port
// copied as a raw JSON number), so that the normaliser is reached without
// the fuzzer first having to find the key names. Whatever list the parser
// gives must be one the dialler accepts as it is: every entry already
// normalised, at most the limit, no two alike, and no weaker word after a
// secure WebSocket entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/entry_candidates.h"

using namespace tamrel;

namespace {

std::string jsonText(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The field at index of a TAB-separated line; empty when the line is shorter.
std::string_view field(std::string_view line, int index) {
  for (int i = 0; i < index; ++i) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) return {};
    line.remove_prefix(tab + 1);
  }
  return line.substr(0, line.find('\t'));
}

std::string asItems(std::string_view text) {
  std::string out = "[";
  for (bool first = true; !text.empty(); first = false) {
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const std::string_view port = field(line, 1);
    if (!first) out += ',';
    out += R"({"host":)" + jsonText(field(line, 0)) + R"(,"port":)" + std::string(port.empty() ? "0" : port) +
           R"(,"protocol":)" + jsonText(field(line, 2)) + "}";
  }
  return out + "]";
}

void check(std::string_view text) {
  auto parsed = bridge::ParseEntryCandidatesJSON(text);
  if (!parsed) {
    if (parsed.error().Message().empty()) __builtin_trap();
    return;
  }
  const auto& entries = *parsed;
  if (entries.size() > bridge::entryCandidateLimit) __builtin_trap();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto again = bridge::normalizeEntryCandidate(entries[i].Host, entries[i].Port, entries[i].Protocol);
    if (!again || *again != entries[i]) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j) {
      if (entries[j] == entries[i]) __builtin_trap();
    }
  }
  auto validated = bridge::validateEntries(entries);
  if (!validated || validated->entries != entries) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(asItems(text));
  return 0;
}
