#include "cmd/tamrel-winclient/cli/go_flags.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace tamrel::winclient {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The spellings strconv.ParseBool accepts; anything else is a parse error.
std::optional<bool> parseBoolWord(std::string_view word) {
  static constexpr std::array<std::string_view, 6> trueWords = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> falseWords = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(trueWords, word) != trueWords.end()) return true;
  if (std::ranges::find(falseWords, word) != falseWords.end()) return false;
  return std::nullopt;
}

void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

// The length of the well-formed UTF-8 sequence at the start of s (shortest
// form, no surrogates, at most U+10FFFF), or 0 when its first byte does not
// begin one.
std::size_t utf8SequenceLength(std::string_view s) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byteAt(0);
  std::size_t length = 0;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondMin = 0xA0;
    if (lead == 0xED) secondMax = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondMin = 0x90;
    if (lead == 0xF4) secondMax = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byteAt(1) < secondMin || byteAt(1) > secondMax) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byteAt(i) < 0x80 || byteAt(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const auto byte = static_cast<unsigned char>(s.front());
    if (byte >= 0x80) {
      const std::size_t length = utf8SequenceLength(s);
      if (length == 0) {
        appendHexByte(out, byte);
        s.remove_prefix(1);
      } else {
        out.append(s.substr(0, length));
        s.remove_prefix(length);
      }
      continue;
    }
    s.remove_prefix(1);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          appendHexByte(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
  return out;
}

goFlagSet::goFlagSet(std::string name) : name_(std::move(name)) {}

void goFlagSet::String(std::string* target, std::string name, std::string defaultValue, std::string usage) {
  *target = defaultValue;
  flags_.push_back(flag{.name = std::move(name), .usage = std::move(usage), .defaultText = std::move(defaultValue),
                        .text = target});
}

void goFlagSet::Bool(bool* target, std::string name, bool defaultValue, std::string usage) {
  *target = defaultValue;
  flags_.push_back(flag{.name = std::move(name), .usage = std::move(usage),
                        .defaultText = defaultValue ? "true" : "false", .toggle = target});
}

const goFlagSet::flag* goFlagSet::find(std::string_view name) const {
  const auto it = std::ranges::find(flags_, name, &flag::name);
  return it == flags_.end() ? nullptr : &*it;
}

flagParseEnd goFlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  given_.clear();
  message_.clear();
  std::size_t next = 0;
  const auto stopAt = [&](std::size_t index) {
    args_.assign(args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
  };
  const auto fail = [&](std::size_t index, std::string message) {
    stopAt(index);
    message_ = std::move(message);
    return flagParseEnd::failed;
  };

  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++next;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      // What follows "=" may be a secret typed with one dash too many.
      return fail(next, "bad flag syntax: " + std::string(arg.substr(0, arg.find('=', dashes + 1))));
    }
    ++next;

    std::optional<std::string_view> inlineValue;
    if (const std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      inlineValue = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    const flag* known = find(name);
    if (known == nullptr) {
      if (name == "help" || name == "h") {
        stopAt(next);
        return flagParseEnd::help;
      }
      return fail(next, fmt::format("flag provided but not defined: -{}", name));
    }

    if (known->toggle != nullptr) {
      if (!inlineValue) {
        *known->toggle = true;
      } else if (const std::optional<bool> value = parseBoolWord(*inlineValue)) {
        *known->toggle = *value;
      } else {
        return fail(next, fmt::format("invalid boolean value {} for -{}: parse error", goQuote(*inlineValue), name));
      }
    } else {
      // A value flag takes the next argument whatever it looks like, so
      // "-psk -x" sets the key to "-x".
      if (!inlineValue) {
        if (next == args.size()) return fail(next, fmt::format("flag needs an argument: -{}", name));
        inlineValue = args[next++];
      }
      *known->text = std::string(*inlineValue);
    }
    if (std::ranges::find(given_, name) == given_.end()) given_.emplace_back(name);
  }
  stopAt(next);
  return flagParseEnd::parsed;
}

const std::vector<std::string>& goFlagSet::args() const { return args_; }

bool goFlagSet::given(std::string_view name) const { return std::ranges::find(given_, name) != given_.end(); }

const std::string& goFlagSet::message() const { return message_; }

std::string goFlagSet::defaults() const {
  std::vector<const flag*> sorted;
  sorted.reserve(flags_.size());
  for (const flag& each : flags_) sorted.push_back(&each);
  std::ranges::sort(sorted, {}, &flag::name);

  std::string out;
  for (const flag* each : sorted) {
    std::string entry = "  -" + each->name;
    if (each->text != nullptr) entry += " string";
    // A one-letter switch is common enough to keep its usage on its line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (const char c : each->usage) {
      if (c == '\n') {
        entry += "\n    \t";
      } else {
        entry += c;
      }
    }
    if (each->text != nullptr && !each->defaultText.empty()) {
      entry += " (default " + goQuote(each->defaultText) + ")";
    } else if (each->toggle != nullptr && each->defaultText == "true") {
      entry += " (default true)";
    }
    out += entry;
    out += '\n';
  }
  return out;
}

std::string goFlagSet::usage() const { return "Usage of " + name_ + ":\n" + defaults(); }

}  // namespace tamrel::winclient
