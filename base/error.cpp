/*
 * Builds errors as shared nodes that are not changed once an Error holds them, so copies are cheap
 * and a node's address serves as the error's identity. Wrapping and joining put earlier errors
 * into a new node's causes, and Is and Code search that tree depth first, an error before its
 * causes.
 */
#include "base/error.h"

namespace tamrel::base {

const ErrorCategory kWindowsErrorCategory{"win32"};

namespace {
// The accessors return references, so a success needs lasting empty objects to refer to.
const std::string kEmpty;
const std::vector<Error> kNoCauses;
const std::any kNoPayload;
}  // namespace

const std::any& Error::Payload() const { return node_ ? node_->payload : kNoPayload; }

Error Error::WithPayload(std::any payload, std::string text) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(text);
  node->payload = std::move(payload);
  return Error(std::move(node));
}

const std::string& Error::Message() const { return node_ ? node_->text : kEmpty; }

const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes : kNoCauses; }

bool Error::Is(const Error& target) const {
  // A success matches only another success. Otherwise nodes are compared, so two errors with equal
  // text are still different.
  if (!node_ || !target.node_) return node_ == target.node_;
  if (node_ == target.node_) return true;
  for (const Error& cause : node_->causes) {
    if (cause.Is(target)) return true;
  }
  return false;
}

std::optional<std::int64_t> Error::Code(const ErrorCategory& category) const {
  if (!node_) return std::nullopt;
  // Categories are compared by address and the node keeps just the pointer, so a category has to
  // outlive its errors.
  if (node_->category == &category) return node_->code;
  for (const Error& cause : node_->causes) {
    if (auto code = cause.Code(category)) return code;
  }
  return std::nullopt;
}

Error NewError(std::string text) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(text);
  return Error(std::move(node));
}

Error Wrap(Error cause, std::string_view outer) {
  if (!cause) return cause;
  // Must be built before cause is moved away in the next statement.
  std::string text = fmt::format("{}: {}", outer, cause.Message());
  return WrapText(std::move(text), std::move(cause));
}

Error WrapText(std::string text, Error cause) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(text);
  if (cause) node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

Error Join(const std::vector<Error>& errors, std::string_view separator) {
  std::vector<Error> failures;
  for (const Error& err : errors) {
    if (err) failures.push_back(err);
  }
  if (failures.empty()) return Error();
  // A lone failure is returned as it is, with its identity, code and payload. With "; " as
  // separator, the list a, success, b becomes "a; b".
  if (failures.size() == 1) return failures.front();
  auto node = std::make_shared<Error::Node>();
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) node->text += separator;
    node->text += failures[i].Message();
  }
  node->causes = std::move(failures);
  return Error(std::move(node));
}

Error CodeError(const ErrorCategory& category, std::int64_t code, std::string text) {
  auto node = std::make_shared<Error::Node>();
  node->text = std::move(text);
  node->category = &category;
  node->code = code;
  return Error(std::move(node));
}

}  // namespace tamrel::base
