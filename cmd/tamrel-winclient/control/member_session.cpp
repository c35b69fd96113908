#include "cmd/tamrel-winclient/control/member_session.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "cmd/tamrel-winclient/clientcore/api_base.h"
#include "cmd/tamrel-winclient/control/member_session_file.h"
#include "cmd/tamrel-winclient/control/member_session_io.h"

namespace tamrel::winclient {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporarySuffix = ".tmp";

base::Error filesystemError(std::string_view operation, const std::string& path, const std::error_code& code) {
  return base::Errorf("{} {}: {}", operation, path, code.message());
}

}  // namespace

std::string MemberSessionFilePath(std::string_view stateDir) {
  return (fs::path(stateDir) / memberSessionFileName).lexically_normal().string();
}

base::Error SaveMemberSession(std::string_view stateDir, const MemberSession& session) {
  if (base::TrimSpace(session.Token).empty()) return base::NewError("tamrel/winclient: 会话 token 为空，拒绝落盘");

  std::error_code code;
  fs::create_directories(fs::path(stateDir), code);
  if (code) {
    return base::Wrap(filesystemError("mkdir", std::string(stateDir), code), "tamrel/winclient: 创建状态目录失败");
  }

  auto written = encodeMemberSessionFile(session);
  if (!written) return base::Wrap(written.error(), "tamrel/winclient: 序列化会话失败");

  const std::string path = MemberSessionFilePath(stateDir);
  const std::string temporaryPath = path + std::string(kTemporarySuffix);
  if (base::Error err = writeOwnerOnlyFile(temporaryPath, *written)) {
    return base::Wrap(err, "tamrel/winclient: 写会话文件失败");
  }
  fs::rename(temporaryPath, path, code);
  if (code) {
    return base::Wrap(filesystemError("rename", temporaryPath + " " + path, code),
                      "tamrel/winclient: 提交会话文件失败");
  }
  return {};
}

base::Result<std::optional<MemberSession>> LoadMemberSession(std::string_view stateDir) {
  auto bytes = readFileIfExists(MemberSessionFilePath(stateDir));
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "tamrel/winclient: 读会话文件失败"));
  if (!*bytes) return std::optional<MemberSession>{};

  auto session = decodeMemberSessionFile(**bytes);
  if (!session) return base::Fail(base::Wrap(session.error(), "tamrel/winclient: 会话文件损坏"));
  if (base::TrimSpace(session->Token).empty()) return std::optional<MemberSession>{};
  return std::optional<MemberSession>(std::move(*session));
}

base::Result<std::optional<MemberSession>> loadMemberSessionForAPI(std::string_view stateDir,
                                                                  std::string_view apiBase) {
  auto session = LoadMemberSession(stateDir);
  if (!session || !*session) return session;
  if (!sameAPIBase((*session)->APIBase, apiBase)) return std::optional<MemberSession>{};
  return session;
}

base::Error DeleteMemberSession(std::string_view stateDir) {
  const std::string path = MemberSessionFilePath(stateDir);
  std::error_code code;
  fs::remove(path, code);
  if (code) return base::Wrap(filesystemError("remove", path, code), "tamrel/winclient: 删除会话文件失败");
  return {};
}

}  // namespace tamrel::winclient
