#include "cmd/tamrel-winclient/clientcore/config.h"

#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/clientcore/builtin_settings.h"
#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/clientcore/json_errors.h"

namespace tamrel::winclient {

namespace {

using nlohmann::json;

bool isBlank(std::string_view text) { return base::TrimSpace(text).empty(); }

// The texts name the field by its own key, never by the key or value as
// written in the file, which may be a mistyped secret.
base::Error wrongType(std::string_view key, std::string_view wanted) {
  return base::Errorf("type error: \"{}\" must be {}", key, wanted);
}

// A JSON null leaves a field as it was, as the usual object decoding does.
base::Error readText(std::string_view key, const json& value, std::string& field) {
  if (value.is_null()) return {};
  if (!value.is_string()) return wrongType(key, "a string");
  field = value.get<std::string>();
  return {};
}

base::Result<std::vector<std::string>> readTextList(std::string_view key, const json& value) {
  if (!value.is_array()) return base::Fail(wrongType(key, "a list of strings"));
  std::vector<std::string> items;
  for (const json& item : value) {
    if (item.is_null()) {
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      return base::Fail(wrongType(key, "a list of strings"));
    }
  }
  return items;
}

// Only a JSON integer that an int holds: 1400.0 or 1e3 is a fraction to
// the decoder, and a wider value must not be narrowed into a valid one.
base::Result<int> readInt(std::string_view key, const json& value) {
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(kMax)) return static_cast<int>(number);
  } else if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= kMin && number <= kMax) return static_cast<int>(number);
  }
  return base::Fail(wrongType(key, "an integer in int range"));
}

using fieldReader = base::Error (*)(std::string_view key, const json& value, Config& config);

template <std::string Config::*member>
base::Error textField(std::string_view key, const json& value, Config& config) {
  return readText(key, value, config.*member);
}

base::Error dnsField(std::string_view key, const json& value, Config& config) {
  if (value.is_null()) {
    config.DNS.clear();
    return {};
  }
  auto items = readTextList(key, value);
  if (!items) return items.error();
  config.DNS = std::move(*items);
  return {};
}

// A null list is one that was never set.
base::Error routesField(std::string_view key, const json& value, Config& config) {
  if (value.is_null()) {
    config.Routes.reset();
    return {};
  }
  auto items = readTextList(key, value);
  if (!items) return items.error();
  config.Routes = std::move(*items);
  return {};
}

base::Error mtuField(std::string_view key, const json& value, Config& config) {
  if (value.is_null()) return {};
  auto mtu = readInt(key, value);
  if (!mtu) return mtu.error();
  config.MTU = *mtu;
  return {};
}

struct configField {
  std::string_view key;
  fieldReader read;
};

constexpr configField kConfigFields[] = {
    {"server", textField<&Config::Server>},
    {"psk", textField<&Config::PSK>},
    {"adapter", textField<&Config::Adapter>},
    {"address", textField<&Config::Address>},
    {"dns", dnsField},
    {"routes", routesField},
    {"mtu", mtuField},
    {"user_id", textField<&Config::UserID>},
    {"user_name", textField<&Config::UserName>},
    {"api_base", textField<&Config::APIBase>},
    {"session_token", textField<&Config::SessionToken>},
    {"report_url", textField<&Config::ReportURL>},
};

const configField* fieldFor(std::string_view key) {
  for (const configField& field : kConfigFields) {
    if (base::EqualFoldASCII(field.key, key)) return &field;
  }
  return nullptr;
}

}  // namespace

base::Result<Config> DecodeConfig(std::string_view bytes) {
  auto parsed = parseKeyedObject(bytes, "configuration", false);
  if (!parsed) return base::Fail(parsed.error());
  const auto& [document, keys] = *parsed;
  Config config;
  for (const std::string& key : keys) {
    const configField* field = fieldFor(key);
    if (field == nullptr) continue;
    // An exact key repeated keeps its last value, which is read once per
    // occurrence; reading it again is harmless and keeps the last one last.
    if (base::Error err = field->read(field->key, document.at(key), config)) return base::Fail(err);
  }
  return config;
}

namespace {

base::Error classifiedConfigError(std::string detail, std::string en, std::string zh) {
  return classifiedError{.Kind = guiFailTunPermission,
                         .Code = "config_error",
                         .Detail = std::move(detail),
                         .En = std::move(en),
                         .Zh = std::move(zh)}
      .AsError();
}

base::Error sessionRequiredError(bool foreignSession) {
  if (foreignSession) {
    return classifiedError{.Kind = guiFailAuth,
                           .Code = "member_session_foreign_api",
                           .Detail = "已保存会话与当前控制面不符（来源未知/异源），按未登录处理并要求重新登录",
                           .En = "Your saved sign-in belongs to a different Tamrel service. Sign in again to continue.",
                           .Zh = "已儲存的登入屬於另一個 Tamrel 服務。請重新登入後繼續。"}
        .AsError();
  }
  return classifiedError{.Kind = guiFailAuth,
                         .Code = "member_session_required",
                         .Detail = "连接需要有效会员会话",
                         .En = "Sign in with the tamrel-winclient login command, then connect again.",
                         .Zh = "請先使用 tamrel-winclient login 指令登入，再重新連線。"}
      .AsError();
}

}  // namespace

base::Error Config::Validate() const {
  bool serverBlank = isBlank(Server);
  bool pskBlank = isBlank(PSK);
  if (!serverBlank && pskBlank) {
    return classifiedConfigError("直连缺少 PSK", "A PSK is required for a manually selected node.",
                                 "手動指定節點時必須填寫 PSK。");
  }
  if (serverBlank && !pskBlank) {
    return classifiedConfigError("仅自选节点可指定 PSK", "A PSK may only be used with a manually selected node.",
                                 "只可在手動指定節點時使用 PSK。");
  }
  if (MTU != 0 && (MTU < minConfigMTU || MTU > maxConfigMTU)) {
    return base::Errorf("tamrel/winclient: mtu {} 非法（留空或 576..1500）", MTU);
  }
  return {};
}

LeaseMaterial::~LeaseMaterial() { base::Wipe(PSK.data(), PSK.size()); }

Config Config::MergeLeaseMaterial(const LeaseMaterial& material) const {
  Config merged = *this;
  if (isBlank(merged.Server)) merged.Server = material.ServerAddr;
  if (isBlank(merged.PSK)) merged.PSK = material.PSK;
  if (merged.DNS.empty()) merged.DNS = material.DNSServers;
  if (isBlank(merged.ReportURL)) merged.ReportURL = material.ReportURL;
  return merged;
}

base::Result<Config> ParseConfig(std::string_view bytes) {
  Config config;
  if (!bytes.empty()) {
    auto decoded = DecodeConfig(bytes);
    if (!decoded) return base::Fail(base::Wrap(decoded.error(), "tamrel/winclient: 解析配置失败"));
    config = std::move(*decoded);
  }
  if (base::Error err = config.Validate()) return base::Fail(err);
  return config;
}

std::optional<savedSession> noSavedSession(const std::string& /*stateDir*/) { return std::nullopt; }

base::Result<Config> prepareConnectConfig(Config config, const std::string& stateDir,
                                          const savedSessionLoader& loadSession) {
  if (base::Error err = config.Validate()) return base::Fail(err);
  config.SessionToken = std::string(base::TrimSpace(config.SessionToken));

  bool foreignSession = false;
  if (config.SessionToken.empty()) {
    if (std::optional<savedSession> session = loadSession(stateDir)) {
      if (sameAPIBase(session->APIBase, effectiveAPIBase(config.APIBase))) {
        config.SessionToken = session->Token;
      } else {
        foreignSession = true;
      }
    }
  }

  if (isBlank(config.Server)) {
    if (isBlank(config.APIBase)) config.APIBase = builtinValue(builtinSetting::productionAPIBase);
    if (isProductionAPIBase(config.APIBase) && config.SessionToken.empty()) {
      return base::Fail(sessionRequiredError(foreignSession));
    }
    if (!config.Routes) config.Routes = std::vector<std::string>{std::string(defaultRoute)};
  }
  return config;
}

}  // namespace tamrel::winclient
