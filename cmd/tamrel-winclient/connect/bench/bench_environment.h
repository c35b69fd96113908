// The end-to-end fixture's two namespaces, test server and seeded host, for
// a benchmark: made and removed by hand, outside any running test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/connect/tests/connect_e2e_fixture.h"

namespace tamrel::winclient::bench {

class connectEnvironment final : public e2e::ConnectEndToEnd {
 public:
  ~connectEnvironment() override { TearDown(); }

  // Moves the calling thread into the computer's namespace and sets the rest
  // up; gives what went wrong, from the fixture's own checks, when it could
  // not.
  std::optional<std::string> start() {
    SetUp();
    const ::testing::TestResult& checks = ::testing::UnitTest::GetInstance()->ad_hoc_test_result();
    if (!checks.Failed() && !checks.Skipped()) return std::nullopt;
    std::string why;
    for (int i = 0; i < checks.total_part_count(); ++i) why += checks.GetTestPartResult(i).message();
    return why.empty() ? std::string("the namespaces could not be set up") : why;
  }

  const std::string& serverAt() const { return serverAt_; }
  const std::vector<platform::winhost::Route>& seedRoutes() const { return seedRoutes_; }
  std::vector<platform::winhost::Route> hostRoutes() { return HostRoutes(); }

 private:
  void TestBody() override {}
};

}  // namespace tamrel::winclient::bench
