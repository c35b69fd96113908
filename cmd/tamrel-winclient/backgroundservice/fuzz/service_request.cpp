// Arbitrary bytes as a claimed "connect-request.json". A refusal is an
// invalid request that says why; a request that parses is written again in
// the front end's own form and parses back to the same fields, and the
// checks answer both alike. Checked at its own creation time, a request is
// never expired.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/backgroundservice/request_files.h"
#include "cmd/tamrel-winclient/backgroundservice/service_records.h"

using namespace std::chrono_literals;
using namespace tamrel;
using namespace tamrel::winclient;

namespace {

const base::WallTime kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 31} + 23h + 59min + 58s;

// Creation times this far from kNow are checked at themselves; beyond it the
// checks' own bounds could leave what the clock holds.
constexpr auto kCheckedSpan = std::chrono::hours{24 * 365 * 100};

auto fieldsOf(const serviceRequestFile& request) {
  return std::tuple(request.RequestID, request.CreatedAt, request.Action, request.APIBase, request.SessionTok,
                    request.owner);
}

// What the front end writes: compact, keys in ascending order, the optional
// ones only when they are not empty.
std::string frontEndForm(const serviceRequestFile& request) {
  nlohmann::json document = {
      {"action", request.Action},
      {"created_at", serviceUTCTime(request.CreatedAt)},
      {"request_id", request.RequestID},
  };
  if (!request.APIBase.empty()) document["api_base"] = request.APIBase;
  if (!request.SessionTok.empty()) document["session_token"] = request.SessionTok;
  return document.dump();
}

bool acceptedOrInvalid(const base::Error& err) { return !err || err == errInvalidServiceRequest; }

// Checks one input as a request file.
void checkRequest(std::string_view bytes) {
  auto parsed = parseServiceRequest(bytes);
  if (!parsed) {
    const std::string& message = parsed.error().Message();
    if (!base::Is(parsed.error(), errInvalidServiceRequest) ||
        message.size() <= errInvalidServiceRequest.Message().size() + 2) {
      __builtin_trap();
    }
    return;
  }
  if (!parsed->owner.empty()) __builtin_trap();

  auto again = parseServiceRequest(frontEndForm(*parsed));
  if (!again || fieldsOf(*again) != fieldsOf(*parsed)) __builtin_trap();

  base::Error atNow = checkServiceRequest(*parsed, kNow);
  if (!(atNow == checkServiceRequest(*again, kNow))) __builtin_trap();
  if (atNow && atNow != errInvalidServiceRequest && atNow != errExpiredServiceRequest) __builtin_trap();

  if (parsed->CreatedAt > kNow - kCheckedSpan && parsed->CreatedAt < kNow + kCheckedSpan) {
    if (!acceptedOrInvalid(checkServiceRequest(*parsed, parsed->CreatedAt))) __builtin_trap();
  }
}

// The input's lines as the five texts of a request, an empty or missing
// line standing for a sound text: raw bytes seldom carry an ID and a time
// that pass, these reach the checks at once.
std::string requestOfLines(std::string_view bytes) {
  constexpr std::pair<const char*, std::string_view> fields[] = {
      {"request_id", "123e4567-e89b-42d3-a456-426614174000"},
      {"created_at", "2026-12-31T23:59:00.25Z"},
      {"action", "connect"},
      {"api_base", ""},
      {"session_token", ""},
  };
  nlohmann::json request = nlohmann::json::object();
  for (const auto& [key, sound] : fields) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    request[key] = std::string(line.empty() ? sound : line);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The claim refuses a longer file before parsing it.
  if (size > maxServiceRequestBytes) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkRequest(bytes);
  checkRequest(requestOfLines(bytes));
  return 0;
}
