#include "cmd/tamrel-winclient/backgroundservice/request_files.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/service/ipc_trust.h"
#include "cmd/tamrel-winclient/session/run_state_time.h"
#include "platform/fileapi.h"
#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tamrel::winclient {

const base::Error errInvalidServiceRequest = base::NewError("invalid service request");
const base::Error errExpiredServiceRequest = base::NewError("expired service request");
const base::Error errNoServiceRequest = base::NewError("no service request");

namespace {

base::Error invalidRequest(std::string_view why) {
  return base::WrapText(fmt::format("{}: {}", errInvalidServiceRequest.Message(), why), errInvalidServiceRequest);
}

// The members of the top-level object in the order they appear, each with
// its text when the value is a string. Nested values are only stepped over,
// so neither their depth nor their size costs memory.
class topLevelMembers final : public nlohmann::json_sax<nlohmann::json> {
 public:
  struct member {
    std::string key;
    std::optional<std::string> text;  // none for a value that is no string
  };

  std::vector<member> members;
  bool sawObject = false;

  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool) override { return scalar(std::nullopt); }
  bool number_integer(number_integer_t) override { return scalar(std::nullopt); }
  bool number_unsigned(number_unsigned_t) override { return scalar(std::nullopt); }
  bool number_float(number_float_t, const string_t&) override { return scalar(std::nullopt); }
  bool string(string_t& value) override { return scalar(std::move(value)); }
  bool binary(binary_t&) override { return scalar(std::nullopt); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      sawObject = true;
    } else if (!scalar(std::nullopt)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1) key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!scalar(std::nullopt)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value at the top level that is not an object ends the parse.
  bool scalar(std::optional<std::string> text) {
    if (depth_ == 0) return false;
    if (depth_ == 1) members.push_back({std::move(key_), std::move(text)});
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
};

// One character of a key against one lower-case letter, digit or "_" of a
// field name, under Unicode simple case folding: besides the ASCII pairs,
// the Kelvin sign folds to "k" and the long s to "s".
std::size_t foldedMatchLength(std::string_view key, char field) {
  if (key.empty()) return 0;
  const unsigned char first = static_cast<unsigned char>(key.front());
  if (first < 0x80) {
    char lower = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : static_cast<char>(first);
    return lower == field ? 1 : 0;
  }
  if (field == 'k' && key.starts_with("\xE2\x84\xAA")) return 3;  // U+212A
  if (field == 's' && key.starts_with("\xC5\xBF")) return 2;      // U+017F
  return 0;
}

bool sameKeyIgnoringCase(std::string_view key, std::string_view field) {
  for (char c : field) {
    std::size_t length = foldedMatchLength(key, c);
    if (length == 0) return false;
    key.remove_prefix(length);
  }
  return key.empty();
}

base::Result<std::u16string> widePath(const std::string& path) {
  std::optional<std::u16string> wide = platform::Utf8ToUtf16(path);
  if (!wide) return base::Fail(platform::WinError(platform::ERROR_INVALID_NAME));
  return *wide;
}

// The claimed file through the trust checks of the IPC files, without public
// read since its owner is the user who wrote it; the handle is closed when
// this returns, so that the file can be deleted.
base::Result<serviceRequestFile> readClaimedRequest(const std::string& claimedPath) {
  auto opened = openTrustedIPCFile(claimedPath, false);
  if (!opened) return base::Fail(opened.error());
  // One byte over the limit tells an oversized file from one of exactly the limit.
  std::string bytes(maxServiceRequestBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto wanted = static_cast<platform::DWORD>(bytes.size() - filled);
    platform::DWORD read = 0;
    if (!platform::ReadFile(opened->file.get(), bytes.data() + filled, wanted, &read, nullptr)) {
      return base::Fail(platform::LastWinError());
    }
    if (read == 0) break;
    filled += read;
  }
  if (filled > maxServiceRequestBytes) {
    return base::Fail(invalidRequest(fmt::format("larger than {} bytes", maxServiceRequestBytes)));
  }
  bytes.resize(filled);
  auto request = parseServiceRequest(bytes);
  if (!request) return request;
  request->owner = std::move(opened->owner);
  return request;
}

}  // namespace

bool validServiceRequestID(std::string_view text) {
  constexpr std::array<std::size_t, 4> dashes{8, 13, 18, 23};
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dashHere = std::find(dashes.begin(), dashes.end(), i) != dashes.end();
    if (dashHere ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

base::Result<serviceRequestFile> parseServiceRequest(std::string_view bytes) {
  topLevelMembers document;
  if (!nlohmann::json::sax_parse(bytes, &document) || !document.sawObject) {
    return base::Fail(invalidRequest("not a JSON object"));
  }
  serviceRequestFile request;
  std::string createdAt;
  bool hasCreatedAt = false;
  struct textField {
    std::string_view name;
    std::string* value;
  };
  const std::array<textField, 5> fields{{
      {"request_id", &request.RequestID},
      {"created_at", &createdAt},
      {"action", &request.Action},
      {"api_base", &request.APIBase},
      {"session_token", &request.SessionTok},
  }};
  for (topLevelMembers::member& member : document.members) {
    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const textField& f) { return sameKeyIgnoringCase(member.key, f.name); });
    if (field == fields.end()) continue;
    if (!member.text) return base::Fail(invalidRequest(fmt::format("{} is not a string", field->name)));
    *field->value = std::move(*member.text);
    hasCreatedAt = hasCreatedAt || field->value == &createdAt;
  }
  if (hasCreatedAt) {
    std::optional<base::WallTime> time = parseWinStateTime(createdAt);
    if (!time) return base::Fail(invalidRequest("created_at is not an RFC 3339 time"));
    request.CreatedAt = *time;
  }
  return request;
}

base::Error checkServiceRequest(const serviceRequestFile& request, base::WallTime now) {
  if (!validServiceRequestID(request.RequestID)) return errInvalidServiceRequest;
  const bool disconnect = request.Action == serviceActionDisconnect;
  if (!disconnect && request.Action != serviceActionConnect) return errInvalidServiceRequest;
  if (disconnect && (!request.SessionTok.empty() || !request.APIBase.empty())) return errInvalidServiceRequest;
  // Compared against now moved by the bounds, never as now - CreatedAt: a
  // creation time centuries away would overflow the difference.
  if (request.CreatedAt < now - serviceRequestMaxAge || request.CreatedAt > now + serviceRequestMaxLead) {
    return errExpiredServiceRequest;
  }
  return {};
}

base::Result<serviceRequestFile> claimServiceRequest(const std::string& requestPath, const std::string& claimedPath) {
  auto wideRequest = widePath(requestPath);
  if (!wideRequest) return base::Fail(base::Join({errNoServiceRequest, wideRequest.error()}, ": "));
  auto wideClaimed = widePath(claimedPath);
  if (!wideClaimed) return base::Fail(base::Join({errNoServiceRequest, wideClaimed.error()}, ": "));
  // The name is the service's own for this run; a copy a failed deletion
  // left there is replaced rather than blocking every later request.
  if (!platform::MoveFileExW(wideRequest->c_str(), wideClaimed->c_str(), platform::MOVEFILE_REPLACE_EXISTING)) {
    const platform::DWORD code = platform::GetLastError();
    if (code == platform::ERROR_FILE_NOT_FOUND) return base::Fail(errNoServiceRequest);
    return base::Fail(base::Join({errNoServiceRequest, platform::WinError(code)}, ": "));
  }
  auto request = readClaimedRequest(claimedPath);
  if (!platform::DeleteFileW(wideClaimed->c_str())) {
    base::Error deletion = base::Wrap(platform::LastWinError(), "delete claimed service request");
    if (!request) return base::Fail(base::Join({request.error(), deletion}, "; "));
    return base::Fail(deletion);
  }
  return request;
}

}  // namespace tamrel::winclient
