// Test support for the lease client: the fake control plane on loopback, a
// client for it whose pauses between attempts are recorded instead of
// waited, and the classified code and detail of an error.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/clientcore/classified_error.h"
#include "cmd/tamrel-winclient/control/lease_client.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"
#include "testpeers/http/fake_control_plane.h"
#include "testpeers/http/fake_lease_endpoints.h"

namespace tamrel::winclient::testsupport {

inline std::string leaseCode(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  return classified != nullptr ? classified->Code : "";
}
inline std::string leaseDetail(const base::Error& err) {
  const classifiedError* classified = FindClassified(err);
  return classified != nullptr ? classified->Detail : "";
}

class LeaseClientTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = testpeers::FakeControlPlane::Start();
    ASSERT_TRUE(started) << started.error().Message();
    fake_ = std::move(*started);
  }

  // A client of the fake with the token "tok"; pauses go to pauses_.
  LeaseClient Client() {
    auto client = NewLeaseClient(fake_->BaseURL() + "/", " tok ", winclientAppVersion);
    EXPECT_TRUE(client) << client.error().Message();
    client->RetryWait = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    return std::move(*client);
  }

  // The requests for path that reached the fake, in order.
  std::vector<testpeers::RecordedRequest> RequestsFor(const std::string& path) const {
    std::vector<testpeers::RecordedRequest> matching;
    for (auto& request : fake_->Requests()) {
      if (request.path == path) matching.push_back(request);
    }
    return matching;
  }

  std::vector<std::string> PathsSeen() const {
    std::vector<std::string> paths;
    for (auto& request : fake_->Requests()) paths.push_back(request.path);
    return paths;
  }

  std::unique_ptr<testpeers::FakeControlPlane> fake_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace tamrel::winclient::testsupport
