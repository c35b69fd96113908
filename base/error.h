// Error values shared by every component: empty means success, sentinels are
// compared by identity, wrapping keeps the cause testable. Nothing in the
// project throws across a component boundary; failures travel as these.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tamrel::base {

// A category of numeric error codes (Windows error numbers, errno, …), so that
// codes from different worlds are never compared with each other.
struct ErrorCategory {
  const char* name;
};

// Windows system error codes (Winsock's 100xx included), as the Windows side
// of the product reports them; never compared with errno values.
extern const ErrorCategory kWindowsErrorCategory;

// Must be looked at: a failure that is dropped on purpose goes through
// IgnoreError, which says why.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // True when this is a failure.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The whole text, causes included ("outer: cause"); empty on success.
  const std::string& Message() const;

  // Same error value: a sentinel compared with itself or a copy of itself.
  bool operator==(const Error& other) const { return node_ == other.node_; }

  // The code of the first error in the chain with this category.
  std::optional<std::int64_t> Code(const ErrorCategory& category) const;

  // Whether target (a sentinel) is this error or one of its causes.
  bool Is(const Error& target) const;

  const std::vector<Error>& Causes() const;

  // An error with text that carries value, found again with As<T> in any
  // chain that holds it (a classified failure inside wrapped causes).
  template <typename T>
  static Error With(T value, std::string text) {
    return WithPayload(std::any(std::move(value)), std::move(text));
  }

  // The value this error itself carries; empty when it carries none.
  const std::any& Payload() const;

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    const ErrorCategory* category = nullptr;
    std::int64_t code = 0;
    std::any payload;
  };
  static Error WithPayload(std::any payload, std::string text);
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;

  friend Error NewError(std::string text);
  friend Error WrapText(std::string text, Error cause);
  friend Error Join(const std::vector<Error>& errors, std::string_view separator);
  friend Error CodeError(const ErrorCategory& category, std::int64_t code, std::string text);
};

// A value or the error that kept it from being made; must be looked at too.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

// Shorthand for returning a failure from a function giving Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// A new error with its own identity; kept in a constant it serves as a sentinel.
Error NewError(std::string text);

// A new error formatted with fmt.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return NewError(fmt::format(format, std::forward<Args>(args)...));
}

// "outer: cause", keeping cause testable with Is. A success cause gives success.
Error Wrap(Error cause, std::string_view outer);

// An error whose whole text is given (the cause's text already inside it),
// keeping cause testable with Is: the "%w in the middle" case.
Error WrapText(std::string text, Error cause);

// Several failures as one: texts joined with separator, every one testable.
// Successes are skipped; none left gives success; one left gives that one.
Error Join(const std::vector<Error>& errors, std::string_view separator = "\n");

// An error carrying a numeric code of a category.
Error CodeError(const ErrorCategory& category, std::int64_t code, std::string text);

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

// The first value of type T carried by err or one of its causes, searched
// in the order Is searches; null when none carries one.
template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const T* value = std::any_cast<T>(&err.Payload())) return value;
  for (const Error& cause : err.Causes()) {
    if (const T* value = As<T>(cause)) return value;
  }
  return nullptr;
}

// Drops a failure on purpose (a best-effort close in a destructor, a deadline
// on a connection that can only fail once closed); why names the reason at
// the call, so that no failure is dropped without one.
inline void IgnoreError(const Error& err, std::string_view why) {
  static_cast<void>(err);
  static_cast<void>(why);
}
template <typename T>
void IgnoreError(const Result<T>& result, std::string_view why) {
  static_cast<void>(result);
  static_cast<void>(why);
}

}  // namespace tamrel::base

template <>
struct fmt::formatter<tamrel::base::Error> : fmt::formatter<std::string_view> {
  auto format(const tamrel::base::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err ? std::string_view(err.Message()) : "<nil>", ctx);
  }
};
