#include "cmd/tamrel-winclient/clientcore/output.h"

#include <fmt/format.h>

#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"

namespace tamrel::winclient {

namespace {

// Texts from errors and replies may hold bytes that are not UTF-8; they are
// written as U+FFFD rather than letting the encoder throw.
template <typename Json>
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Output lines are best effort: a closed or full stream has nobody to tell.
void writeLine(std::FILE* stream, std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

classifiedError classifiedOf(const base::Error& err) {
  if (const classifiedError* classified = FindClassified(err)) return *classified;
  return failInternal(err ? std::string_view(err.Message()) : std::string_view());
}

std::string_view errorWord() { return langIsTraditionalChinese() ? "錯誤" : "error"; }

}  // namespace

void emitJSON(std::FILE* out, const nlohmann::json& data) {
  writeLine(out, compact(nlohmann::json{{"data", data}, {"ok", true}}));
}

void emitError(std::FILE* out, std::FILE* errOut, bool wantJSON, const base::Error& err) {
  classifiedError classified = classifiedOf(err);
  if (wantJSON) {
    nlohmann::ordered_json errorObject;
    errorObject["code"] = classified.Code;
    errorObject["category"] = classified.Category();
    errorObject["message"] = classified.Message();
    nlohmann::ordered_json envelope;
    envelope["error"] = std::move(errorObject);
    envelope["ok"] = false;
    writeLine(out, compact(envelope));
    return;
  }
  writeLine(errOut, fmt::format("{}: {}", errorWord(), classified.Message()));
  logf("tamrel/winclient: {}", classified.Error());
}

recoveredFailure recoverOutcome(std::string_view what) {
  classifiedError classified = failInternal(fmt::format("panic: {}", what));
  return recoveredFailure{fmt::format("{}: {}", errorWord(), classified.Message()), 1};
}

}  // namespace tamrel::winclient
