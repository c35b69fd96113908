#include "cmd/tamrel-winclient/account/privacy_acceptance.h"

#include <string>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/account/state_file.h"
#include "cmd/tamrel-winclient/account/state_file_record.h"
#include "cmd/tamrel-winclient/control/member_session_io.h"
#include "cmd/tamrel-winclient/control/member_session_time.h"

namespace tamrel::winclient {

namespace {

constexpr const char* kAcceptedKey = "privacy_policy_accepted";
constexpr const char* kAcceptedAtKey = "accepted_at";

base::Result<PrivacyAcceptance> decodeAcceptance(const std::string& text) {
  auto document = parseStateRecord(text);
  if (!document) return base::Fail(document.error());
  PrivacyAcceptance acceptance;
  auto accepted = recordFlag(*document, kAcceptedKey);
  if (!accepted) return base::Fail(accepted.error());
  auto acceptedAt = recordTime(*document, kAcceptedAtKey);
  if (!acceptedAt) return base::Fail(acceptedAt.error());
  acceptance.PrivacyPolicyAccepted = *accepted;
  acceptance.AcceptedAt = *acceptedAt;
  return acceptance;
}

}  // namespace

const base::Error ErrPrivacyNotAccepted = base::NewError("tamrel/winclient: 未确认隐私政策，拒绝落盘确认态");

base::Error SavePrivacyAcceptance(std::string_view dir, PrivacyAcceptance acceptance, const base::Clock& clock) {
  if (!acceptance.PrivacyPolicyAccepted) return ErrPrivacyNotAccepted;
  if (acceptance.AcceptedAt == base::WallTime{}) acceptance.AcceptedAt = clock.WallNow();
  if (auto err = createStateDirectory(dir)) return base::Wrap(err, "tamrel/winclient: 创建状态目录失败");
  nlohmann::ordered_json record;
  record[kAcceptedKey] = acceptance.PrivacyPolicyAccepted;
  record[kAcceptedAtKey] = formatIssuedAt(acceptance.AcceptedAt);
  auto bytes = encodeStateRecord(record);
  if (!bytes) return base::Wrap(bytes.error(), "tamrel/winclient: 序列化确认态失败");
  const std::string path = stateFilePath(dir, privacyAcceptanceFileName);
  auto temporary = writeStateTemporary(path, *bytes);
  if (!temporary) return base::Wrap(temporary.error(), "tamrel/winclient: 写确认态文件失败");
  return base::Wrap(commitStateTemporary(*temporary, path), "tamrel/winclient: 提交确认态文件失败");
}

base::Result<std::optional<PrivacyAcceptance>> LoadPrivacyAcceptance(std::string_view dir) {
  auto text = readFileIfExists(stateFilePath(dir, privacyAcceptanceFileName));
  if (!text) return base::Fail(base::Wrap(text.error(), "tamrel/winclient: 读确认态文件失败"));
  if (!*text) return std::optional<PrivacyAcceptance>{};
  auto acceptance = decodeAcceptance(**text);
  if (!acceptance) return base::Fail(base::Wrap(acceptance.error(), "tamrel/winclient: 确认态文件损坏"));
  if (!acceptance->PrivacyPolicyAccepted) return std::optional<PrivacyAcceptance>{};
  return std::optional<PrivacyAcceptance>(*acceptance);
}

}  // namespace tamrel::winclient
