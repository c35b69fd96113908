#include "cmd/tamrel-winclient/session/state_json_writer.h"

#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tamrel::winclient {

namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

std::string padding(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

}  // namespace

std::string quotedJSON(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::optional<base::UTF8Char> character = base::DecodeUTF8(text);
    if (!character) {
      out += kReplacementEscape;
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = character->length;
    if (length > 1) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    char c = text.front();
    text.remove_prefix(1);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&': out += fmt::format("\\u{:04x}", static_cast<unsigned>(c)); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string jsonObjectText(const std::vector<jsonMember>& members, int depth) {
  if (members.empty()) return "{}";
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += padding(depth + 1) + quotedJSON(members[i].first) + ": " + members[i].second;
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + padding(depth) + "}";
}

std::string jsonArrayText(const std::vector<std::string>& items, int depth) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += padding(depth + 1) + items[i];
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  return out + padding(depth) + "]";
}

}  // namespace tamrel::winclient
