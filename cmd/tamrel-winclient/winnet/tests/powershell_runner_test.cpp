// The runner against the stand-in powershell.exe of the simulated host: what
// the script carries arrives whole, and every way a run fails gives its class.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/testsupport/log_capture.h"
#include "cmd/tamrel-winclient/session/connect_errors.h"
#include "cmd/tamrel-winclient/winnet/powershell.h"
#include "cmd/tamrel-winclient/winnet/setup_ops.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

namespace winhost = platform::winhost;
using winhost::testsupport::SimulatedHost;
using winhost::testsupport::TypicalHost;

constexpr std::chrono::seconds kRoomyBudget{20};

// Every run of operation answers with errorOutput and exitCode after sleepMs.
winhost::Fault answerAs(std::string operation, std::string errorOutput, int exitCode, int sleepMs = 0) {
  winhost::Fault fault;
  fault.Operation = std::move(operation);
  fault.Stderr = std::move(errorOutput);
  fault.ExitCode = exitCode;
  fault.SleepMs = sleepMs;
  return fault;
}

class PSRunnerTest : public ::testing::Test {
 protected:
  void Plant(winhost::Fault fault) {
    winhost::HostState state = TypicalHost();
    state.Faults.push_back(std::move(fault));
    host_.Seed(state);
  }

  // The processes now running the stand-in program.
  int RunningStandIns() const {
    const std::filesystem::path program = host_.SystemDir() / "powershell.exe";
    int running = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::error_code ignored;
      if (std::filesystem::read_symlink(entry.path() / "exe", ignored) == program) ++running;
    }
    return running;
  }

  SimulatedHost host_;
};

TEST_F(PSRunnerTest, RunPastItsBudgetIsATimeoutAndLeavesNoProcess) {
  // A spent budget is no budget at all, never an unlimited one.
  for (std::chrono::milliseconds budget : {std::chrono::milliseconds(300), std::chrono::milliseconds(0)}) {
    Plant(answerAs("slow-op", "Access is denied.", 1, 20000));
    base::testsupport::LogCapture log;
    base::Error err = runPSBudget(psOperationLine("slow-op") + "Start-Sleep 20", nullptr, budget);
    ASSERT_TRUE(err) << budget.count();
    EXPECT_EQ(err.Message(), "Windows network inspection/mutation failed (class=ps-timeout hint=)");
    EXPECT_EQ(log.Count("tamrel/winclient: 网络检查/变更失败（class=ps-timeout hint=）"), 1);
    EXPECT_EQ(RunningStandIns(), 0);
  }
}

TEST_F(PSRunnerTest, QuotedValueArrivesAsOneLiteralEqualToIt) {
  const std::string value = "O'Brien\u2019s \u201Bnet\u2018 \u201A'; Remove-Item -Recurse C:\\ #";
  Plant(answerAs("literal-echo", "", 0));
  base::Error err = runPSBudget(psOperationLine("literal-echo") + "$name = " + psQuote(value) + "\nWrite-Output $name",
                                nullptr, kRoomyBudget);
  ASSERT_FALSE(err) << err.Message();
  const winhost::HostState state = host_.Read();
  ASSERT_EQ(state.Calls.size(), 1u);
  EXPECT_EQ(state.Calls[0].Program, "powershell");
  EXPECT_EQ(state.Calls[0].Operation, "literal-echo");
  EXPECT_EQ(state.Calls[0].Arguments, std::vector<std::string>{value});
}

TEST_F(PSRunnerTest, FailureGivesItsClassHintAndLogLine) {
  Plant(answerAs("route-delete",
                 "No MSFT_NetRoute objects found with property 'DestinationPrefix' equal to '10.0.0.0/8'\r\n"
                 "At line:1 char:1\r\n",
                 1));
  base::testsupport::LogCapture log;
  base::Error err = runPSBudget(psOperationLine("route-delete"), nullptr, kRoomyBudget);
  ASSERT_TRUE(err);
  const std::string hint = "No MSFT_NetRoute objects found with property 'DestinationPrefix' equal to *";
  EXPECT_EQ(err.Message(), "Windows network inspection/mutation failed (class=no-match hint=" + hint + ")");
  EXPECT_EQ(log.Count("tamrel/winclient: 网络检查/变更失败（class=no-match hint=" + hint + "）"), 1);
}

TEST_F(PSRunnerTest, OwnershipConflictIsTheSentinelWithoutALogLine) {
  Plant(answerAs("routes-create", "route Ownership Conflict at 10.0.0.0/8\r\n", 1));
  base::testsupport::LogCapture log;
  base::Error err = runPSBudget(psOperationLine("routes-create"), nullptr, kRoomyBudget);
  EXPECT_EQ(err, errWinRouteConflict);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PSRunnerTest, CleanRunDecodesItsOutput) {
  host_.Seed(TypicalHost());
  nlohmann::json output;
  base::Error err = runPSBudget(psOperationLine("network-identity"), &output, psProbeBudget);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(output.is_object()) << output.dump();
}

TEST_F(PSRunnerTest, CleanRunWithoutJSONIsAnInvalidInspection) {
  Plant(answerAs("quiet-op", "", 0));
  nlohmann::json output;
  base::Error err = runPSBudget(psOperationLine("quiet-op"), &output, kRoomyBudget);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid Windows network inspection");
  // Without a target the same output is ignored.
  Plant(answerAs("quiet-op", "", 0));
  EXPECT_FALSE(runPSBudget(psOperationLine("quiet-op"), nullptr, kRoomyBudget));
}

TEST_F(PSRunnerTest, SetupCommandRunsTheSystemProgram) {
  host_.Seed(TypicalHost());
  base::Error err = runWinSetupCommand(
      {.Name = "netsh", .Args = {"interface", "ipv4", "set", "subinterface", "name=Tamrel-TUN", "mtu=1400"}});
  ASSERT_FALSE(err) << err.Message();
  const winhost::HostState state = host_.Read();
  ASSERT_EQ(state.Adapters.size(), 2u);
  EXPECT_EQ(state.Adapters[1].MTU, 1400);

  err = runWinSetupCommand(
      {.Name = "netsh", .Args = {"interface", "ipv4", "set", "subinterface", "name=Missing-7", "mtu=1400"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Windows network setup failed (class=target-missing hint=Element not found.)");
}

TEST_F(PSRunnerTest, SetupCommandThatCannotStartIsAnExitError) {
  std::filesystem::remove(host_.SystemDir() / "ipconfig.exe");
  base::Error err = flushWinDNS();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Windows network setup failed (class=ps-exit-error hint=)");
}

}  // namespace
}  // namespace tamrel::winclient
