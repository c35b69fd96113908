// A flag set parsed the way the command line's users already type it: "-x"
// or "--x"; "-x=v" or "-x v" for a value; a switch only as "-x" or "-x=b";
// parsing stops at the first argument that is not a flag (or after "--").
// Messages and the defaults listing are the ones that convention prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::winclient {

// How a parse ended.
enum class flagParseEnd {
  parsed,  // the remaining arguments are in args()
  help,    // -help or -h (not defined as flags) asked for the defaults
  failed,  // message() says why
};

class goFlagSet {
 public:
  // name is what the usage line names ("Usage of NAME:").
  explicit goFlagSet(std::string name);

  // Registers a text flag; *target holds the default now and the value
  // after a parse. target must outlive the set.
  void String(std::string* target, std::string name, std::string defaultValue, std::string usage);
  // A switch; the same rules for target.
  void Bool(bool* target, std::string name, bool defaultValue, std::string usage);

  // Parses args (without the program or command name). A flag given twice
  // keeps its last value.
  flagParseEnd Parse(const std::vector<std::string>& args);

  // The arguments after the flags.
  const std::vector<std::string>& args() const;
  // Whether the flag appeared among the parsed arguments.
  bool given(std::string_view name) const;
  // After a failed parse: "flag provided but not defined: -x" and the like,
  // without a line end. Never holds a text flag's value.
  const std::string& message() const;

  // The defaults listing, sorted by flag name, one entry per flag with its
  // usage on an indented second line and a non-empty default after it.
  std::string defaults() const;
  // "Usage of NAME:\n" followed by defaults().
  std::string usage() const;

 private:
  struct flag {
    std::string name;
    std::string usage;
    std::string defaultText;
    std::string* text = nullptr;
    bool* toggle = nullptr;
  };
  const flag* find(std::string_view name) const;

  std::string name_;
  std::vector<flag> flags_;
  std::vector<std::string> args_;
  std::vector<std::string> given_;
  std::string message_;
};

}  // namespace tamrel::winclient
