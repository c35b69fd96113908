#include "bridge/update_envelope.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tamrel::bridge {
namespace {

using Json = nlohmann::ordered_json;

base::Error DecodeError(base::Error cause) { return base::Wrap(std::move(cause), "解析更新检查响应失败"); }

base::Error WrongType(const std::string& key, std::string_view wanted) {
  return DecodeError(base::Errorf("\"{}\" is not {}", key, wanted));
}

// A field of the reply: null leaves it as it was, a value of another type
// fails the whole reply.
base::Error readBool(const std::string& key, const Json& value, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return WrongType(key, "a boolean");
  out = value.get<bool>();
  return {};
}

base::Error readText(const std::string& key, const Json& value, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return WrongType(key, "a string");
  out = value.get<std::string>();
  return {};
}

// Keys are compared without regard to letter case and taken in text order,
// so a later spelling of a key overrides an earlier one; unknown keys are
// ignored.
base::Error decodeInfo(const Json& object, UpdateInfo& info) {
  for (const auto& [key, value] : object.items()) {
    const std::string folded = base::AsciiLower(key);
    base::Error err;
    if (folded == "update_available") {
      err = readBool(key, value, info.UpdateAvailable);
    } else if (folded == "latest_version") {
      err = readText(key, value, info.LatestVersion);
    } else if (folded == "url") {
      err = readText(key, value, info.URL);
    } else if (folded == "sha256") {
      err = readText(key, value, info.Sha256);
    } else if (folded == "signature") {
      err = readText(key, value, info.Signature);
    } else if (folded == "notes") {
      err = readText(key, value, info.Notes);
    } else if (folded == "force") {
      err = readBool(key, value, info.Force);
    } else if (folded == "public_key_fingerprint") {
      err = readText(key, value, info.PublicKeyFingerprint);
    }
    if (err) return err;
  }
  return {};
}

}  // namespace

base::Result<UpdateInfo> decodeUpdateEnvelope(std::string_view body) {
  Json doc;
  try {
    doc = Json::parse(body);
  } catch (const Json::exception& e) {
    return base::Fail(DecodeError(base::NewError(e.what())));
  }
  if (!doc.is_null() && !doc.is_object()) return base::Fail(DecodeError(base::NewError("reply is not an object")));

  bool ok = false;
  // A later "data" fills the same record, a later null drops it.
  std::optional<UpdateInfo> data;
  if (doc.is_object()) {
    for (const auto& [key, value] : doc.items()) {
      const std::string folded = base::AsciiLower(key);
      if (folded == "ok") {
        if (base::Error err = readBool(key, value, ok)) return base::Fail(err);
      } else if (folded == "data") {
        if (value.is_null()) {
          data.reset();
          continue;
        }
        if (!value.is_object()) return base::Fail(WrongType(key, "an object"));
        if (!data) data.emplace();
        if (base::Error err = decodeInfo(value, *data)) return base::Fail(err);
      }
    }
  }
  if (!ok) return base::Fail(base::NewError("更新检查被服务端拒绝（ok=false）"));
  if (!data) return base::Fail(base::NewError("更新检查响应缺少 data"));
  return std::move(*data);
}

}  // namespace tamrel::bridge
