#include "cmd/tamrel-winclient/control/saved_session.h"

#include "cmd/tamrel-winclient/control/member_session.h"

namespace tamrel::winclient {

std::optional<savedSession> savedSessionFrom(const std::string& stateDir) {
  // A connect run without a readable session is one without a session; the
  // run then asks for a sign-in, which replaces the file.
  auto session = LoadMemberSession(stateDir);
  if (!session || !*session) return std::nullopt;
  return savedSession{.APIBase = (*session)->APIBase, .Token = (*session)->Token};
}

}  // namespace tamrel::winclient
