#include "cmd/tamrel-winclient/cli/go_flags.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "cmd/tamrel-winclient/clientcore/quote.h"

namespace tamrel::winclient {

namespace {

// The spellings a switch takes as a value; anything else is a parse error.
std::optional<bool> parseBoolWord(std::string_view word) {
  static constexpr std::array<std::string_view, 6> trueWords = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> falseWords = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(trueWords, word) != trueWords.end()) return true;
  if (std::ranges::find(falseWords, word) != falseWords.end()) return false;
  return std::nullopt;
}

}  // namespace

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
        return fail(next, fmt::format("invalid boolean value {} for -{}: parse error", quoteText(*inlineValue), name));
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
      entry += " (default " + quoteText(each->defaultText) + ")";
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
