#include "cmd/tamrel-winclient/control/member_session_file.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/json_errors.h"
#include "cmd/tamrel-winclient/control/member_session_time.h"
#include "cmd/tamrel-winclient/control/member_token_protection.h"

namespace tamrel::winclient {

namespace {

using nlohmann::json;

// The fields as the file holds them, before the token is opened; none for
// a key that is missing or null.
struct sessionFields {
  std::optional<std::string> protectedToken;
  std::optional<std::string> plainToken;
  std::optional<std::string> email;
  std::optional<std::string> issuedAt;
  std::optional<std::string> apiBase;
};

struct sessionKey {
  std::string_view name;
  std::optional<std::string> sessionFields::*field;
};

constexpr std::array kReadKeys = {
    sessionKey{sessionKeyProtectedToken, &sessionFields::protectedToken},
    sessionKey{sessionKeyPlainToken, &sessionFields::plainToken},
    sessionKey{sessionKeyEmail, &sessionFields::email},
    sessionKey{sessionKeyIssuedAt, &sessionFields::issuedAt},
    sessionKey{sessionKeyAPIBase, &sessionFields::apiBase},
};

// The texts name the key as this program spells it, never the value read,
// which may be a token.
base::Error wrongType(std::string_view key) { return base::Errorf("type error: \"{}\" must be a string", key); }

base::Result<sessionFields> readFields(std::string_view bytes) {
  // A null document is an object without keys, as the usual decoders of a
  // fixed record read it.
  auto parsed = parseKeyedObject(bytes, "session", true);
  if (!parsed) return base::Fail(parsed.error());
  const auto& [document, keys] = *parsed;
  sessionFields fields;
  for (const std::string& key : keys) {
    for (const sessionKey& known : kReadKeys) {
      if (!base::EqualFoldASCII(known.name, key)) continue;
      const json& value = document.at(key);
      if (value.is_null()) break;
      if (!value.is_string()) return base::Fail(wrongType(known.name));
      fields.*known.field = value.get<std::string>();
      break;
    }
  }
  return fields;
}

}  // namespace

base::Result<std::string> encodeMemberSessionFile(const MemberSession& session) {
  auto protectedToken = protectMemberToken(session.Token);
  if (!protectedToken) return base::Fail(protectedToken.error());
  nlohmann::ordered_json document;
  document[std::string(sessionKeyProtectedToken)] = *protectedToken;
  document[std::string(sessionKeyEmail)] = session.Email;
  document[std::string(sessionKeyIssuedAt)] = formatIssuedAt(session.IssuedAt);
  if (!session.APIBase.empty()) document[std::string(sessionKeyAPIBase)] = session.APIBase;
  // Bytes that are not UTF-8 (an e-mail typed in another code page) are
  // written as U+FFFD rather than losing the whole session.
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

base::Result<MemberSession> decodeMemberSessionFile(std::string_view bytes) {
  auto fields = readFields(bytes);
  if (!fields) return base::Fail(fields.error());
  MemberSession session{.Email = fields->email.value_or(""), .APIBase = fields->apiBase.value_or("")};
  // An empty text is no RFC 3339 time; only a missing key means the zero time.
  if (fields->issuedAt) {
    std::optional<base::WallTime> issuedAt = parseIssuedAt(*fields->issuedAt);
    if (!issuedAt) return base::Fail(base::NewError("parsing time: \"issued_at\" is not an RFC 3339 time"));
    session.IssuedAt = *issuedAt;
  }
  if (!fields->protectedToken.value_or("").empty()) {
    auto token = unprotectMemberToken(*fields->protectedToken);
    if (!token) return base::Fail(token.error());
    session.Token = std::move(*token);
  } else {
    session.Token = fields->plainToken.value_or("");
  }
  return session;
}

}  // namespace tamrel::winclient
