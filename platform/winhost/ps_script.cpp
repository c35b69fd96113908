/*
 * Turns script text into an operation word and a list of literal values, and builds the replies
 * that stand for a finished process. ScriptOperation looks at the first line and ScriptLiterals at
 * what follows it, so the two never read the same text. Nothing is executed and no state is kept
 * between calls.
 */
#include "platform/winhost/ps_script.h"

#include <string>

namespace tamrel::platform::winhost {

namespace {

// The byte length of the single-quote character at the start of text (' or
// one of U+2018..U+201B in UTF-8); zero when there is none.
std::size_t QuoteLength(std::string_view text) {
  if (text.starts_with('\'')) return 1;
  // In UTF-8 the four characters run from E2 80 98 to E2 80 9B, so only the last byte varies. The
  // size test keeps text[2] in range near the end of the script.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80) {
    unsigned char last = static_cast<unsigned char>(text[2]);
    if (last >= 0x98 && last <= 0x9B) return 3;
  }
  return 0;
}

std::string_view AfterFirstLine(std::string_view script) {
  std::size_t end = script.find('\n');
  return end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
}

std::string MissingTerminator(std::string_view quote) {
  return "The string is missing the terminator: " + std::string(quote) + ".";
}

}  // namespace

std::string ScriptOperation(std::string_view script) {
  // Without a line break find gives npos, and substr then takes the whole script as the line.
  std::string_view line = script.substr(0, script.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(kOperationMarker)) return "";
  line.remove_prefix(kOperationMarker.size());
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return std::string(line);
}

base::Result<std::vector<std::string>> ScriptLiterals(std::string_view script) {
  std::string_view rest = AfterFirstLine(script);
  std::vector<std::string> literals;
  std::size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == '#') {
      std::size_t end = rest.find('\n', i);
      i = end == std::string_view::npos ? rest.size() : end + 1;
    } else if (c == '"') {
      // Double-quoted strings expand; none of their text is a literal. A
      // backtick escapes the next character and "" stands for one quote.
      ++i;
      for (;;) {
        if (i >= rest.size()) return base::Fail(base::NewError(MissingTerminator("\"")));
        if (rest[i] == '`') {
          // A backtick as the last byte moves i past the end, which the >= test above turns into
          // the missing terminator error.
          i += 2;
        } else if (rest[i] == '"') {
          if (i + 1 < rest.size() && rest[i + 1] == '"') {
            i += 2;
          } else {
            ++i;
            break;
          }
        } else {
          ++i;
        }
      }
    } else if (std::size_t open = QuoteLength(rest.substr(i))) {
      const std::string_view opener = rest.substr(i, open);
      i += open;
      std::string literal;
      for (;;) {
        if (i >= rest.size()) return base::Fail(base::NewError(MissingTerminator(opener)));
        if (std::size_t quote = QuoteLength(rest.substr(i))) {
          // The closing quote need not be the same character as the opener. A second quote right
          // after the first continues the literal, so 'it''s' yields it's and '' alone yields an
          // empty literal, which is still added and keeps later positions right.
          std::size_t second = QuoteLength(rest.substr(i + quote));
          if (second == 0) {
            i += quote;
            break;
          }
          // Two quote characters in a row stand for the second one.
          literal.append(rest.substr(i + quote, second));
          i += quote + second;
        } else {
          literal.push_back(rest[i]);
          ++i;
        }
      }
      literals.push_back(std::move(literal));
    } else {
      // Stepping by single bytes is harmless within UTF-8 text, since a continuation byte is never
      // E2 or an ASCII quote.
      ++i;
    }
  }
  return literals;
}

PsReply PsThrow(std::string_view message) {
  const std::string text(message);
  // The message appears twice, on the first line and again as the FullyQualifiedErrorId.
  return PsReply{1, "",
                 text + "\r\nAt line:1 char:1\r\n+ ...\r\n"
                        "    + CategoryInfo          : OperationStopped: (...) [], RuntimeException\r\n"
                        "    + FullyQualifiedErrorId : " +
                     text + "\r\n"};
}

PsReply PsOutput(std::string_view json) {
  // Empty text gives exit code 0 and no output at all, not a lone line break.
  if (json.empty()) return PsReply{};
  return PsReply{0, std::string(json) + "\r\n", ""};
}

}  // namespace tamrel::platform::winhost
