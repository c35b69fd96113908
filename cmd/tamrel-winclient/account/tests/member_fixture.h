// Test support for the member commands and views: the fake control plane
// over HTTPS (from the member session's fixture), a saved session for it,
// and an output stream read back as text.
#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/testsupport/captured_file.h"
#include "cmd/tamrel-winclient/control/member_session.h"
#include "cmd/tamrel-winclient/control/tests/member_fixture.h"
#include "testpeers/http/fake_member_endpoints.h"

namespace tamrel::winclient::testsupport {


class MemberAccountTest : public MemberControlPlaneTest {
 protected:
  // A session of the fake's base with the fake member's token.
  MemberSession SignedInSession() const {
    return MemberSession{.Token = member_.token, .Email = member_.email, .APIBase = BaseURL()};
  }
  void SaveSession(const MemberSession& session) const {
    base::Error err = SaveMemberSession(StateDir(), session);
    ASSERT_FALSE(err) << err.Message();
  }

  // The requests that reached path, in order.
  std::vector<testpeers::RecordedRequest> RequestsFor(const std::string& path) {
    std::vector<testpeers::RecordedRequest> matching;
    for (auto& request : Fake().Requests()) {
      if (request.path == path) matching.push_back(request);
    }
    return matching;
  }

  testpeers::FakeMember member_;
  base::testsupport::CapturedFile out_;
};

}  // namespace tamrel::winclient::testsupport
