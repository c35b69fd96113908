// The stand-in powershell, netsh, ipconfig and route programs, reached the
// way the product reaches them: by bare name through the process runner,
// from the system directory, answering from the simulated host.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::platform::winhost {
namespace {

using testsupport::SimulatedHost;
using testsupport::TypicalHost;

const std::vector<std::string> kPowerShell = {"powershell", "-NoProfile", "-NonInteractive", "-Command", "-"};

ProcessResult RunScript(const std::string& script) {
  ProcessOptions options;
  options.stdinData = "$ErrorActionPreference='Stop'; " + script + "\n";
  auto result = RunProcess(kPowerShell, options);
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  return result.value_or(ProcessResult{-1, "", ""});
}

ProcessResult RunProgram(const std::vector<std::string>& argv) {
  auto result = RunProcess(argv);
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  return result.value_or(ProcessResult{-1, "", ""});
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

class StandInProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override { host_.Seed(TypicalHost()); }
  SimulatedHost host_;
};

TEST_F(StandInProgramsTest, PowerShellRefusesOtherArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"powershell", "-NoProfile", "-Command", "-"},
      {"powershell", "-NoProfile", "-NonInteractive", "-Command", "Get-NetRoute"},
      {"powershell", "-NoProfile", "-NonInteractive", "-Command", "-", "extra"},
  };
  for (const auto& argv : cases) {
    ProcessResult result = RunProgram(argv);
    EXPECT_EQ(result.exitCode, 1) << argv.back();
    EXPECT_FALSE(result.errorOutput.empty());
  }
  EXPECT_TRUE(host_.Read().Calls.empty()) << "a refused run answers no script";
}

TEST_F(StandInProgramsTest, PowerShellRecordsWordAndLiterals) {
  ProcessResult result = RunScript("# tamrel-op: no-such-op\n$r = ConvertFrom-Json '[\"10.0.0.0/8\"]'; $n = 'it''s'");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(FirstLine(result.errorOutput).rfind("The term 'no-such-op' is not recognized", 0), 0u)
      << result.errorOutput;
  const HostState state = host_.Read();
  ASSERT_EQ(state.Calls.size(), 1u);
  EXPECT_EQ(state.Calls[0], (Call{"powershell", "no-such-op", {"[\"10.0.0.0/8\"]", "it's"}}))
      << "the runner's own 'Stop' on the first line is no literal of the script";
}

TEST_F(StandInProgramsTest, PowerShellFailsScriptsItCannotRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$x = 1\n", "The script has no operation line"},
      {"# tamrel-op: routes-inspect\n$x = 'open\n", "The string is missing the terminator"},
  };
  for (const auto& [script, message] : cases) {
    ProcessResult result = RunScript(script);
    EXPECT_EQ(result.exitCode, 1) << script;
    EXPECT_EQ(FirstLine(result.errorOutput).rfind(message, 0), 0u) << result.errorOutput;
    EXPECT_TRUE(result.output.empty());
  }
}

TEST_F(StandInProgramsTest, PowerShellFaultAnswersForItsRunsThenGoesAway) {
  HostState state = TypicalHost();
  state.Faults = {{"no-such-op", "", 0, "Access is denied.\r\n", 5, 30, 2}};
  host_.Seed(state);
  for (int run = 0; run < 2; ++run) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult result = RunScript("# tamrel-op: no-such-op\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30)) << "run " << run;
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.errorOutput, "Access is denied.\r\n");
    EXPECT_TRUE(result.output.empty());
  }
  ProcessResult after = RunScript("# tamrel-op: no-such-op\n");
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_NE(after.errorOutput.find("is not recognized"), std::string::npos);
  const HostState read = host_.Read();
  EXPECT_EQ(read.Calls.size(), 3u) << "a faulted run is recorded too";
  EXPECT_EQ(read.Faults[0].Times, 0);
}

TEST_F(StandInProgramsTest, SuccessFaultAnswersWithNoOutput) {
  HostState state = TypicalHost();
  state.Faults = {{"*", "", 0, "", 0, 0, 1}};
  host_.Seed(state);
  ProcessResult result = RunScript("# tamrel-op: routes-inspect\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.output.empty());
  EXPECT_EQ(host_.Read().Routes, TypicalHost().Routes);
}

TEST_F(StandInProgramsTest, NetshAppliesTheAdapterSetup) {
  const std::vector<std::vector<std::string>> setup = {
      {"netsh", "interface", "ipv4", "set", "address", "name=Tamrel-TUN", "address=10.66.0.7", "mask=255.255.0.0",
       "gateway=none"},
      {"netsh", "interface", "ipv4", "set", "subinterface", "name=Tamrel-TUN", "mtu=1400", "store=persistent"},
      {"netsh", "interface", "ipv4", "set", "dnsservers", "name=Tamrel-TUN", "static", "address=10.66.0.1",
       "register=none"},
      {"netsh", "interface", "ipv4", "add", "dnsservers", "name=Tamrel-TUN", "address=10.66.0.53", "index=2"},
  };
  for (const auto& argv : setup) {
    ProcessResult result = RunProgram(argv);
    EXPECT_EQ(result.exitCode, 0) << argv[4] << ": " << result.output;
    EXPECT_EQ(result.output, "Ok.\r\n\r\n");
  }
  HostState state = host_.Read();
  const Adapter* tunnel = AdapterByIndex(state, 31);
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(tunnel->Addresses, std::vector<std::string>{"10.66.0.7/16"});
  EXPECT_EQ(tunnel->MTU, 1400);
  EXPECT_EQ(tunnel->EffectiveDNS, (std::vector<std::string>{"10.66.0.1", "10.66.0.53"}));
  EXPECT_EQ(RegistryKeyByGuid(state, tunnel->Guid)->NameServer, "10.66.0.1,10.66.0.53");
  EXPECT_EQ(AdapterByIndex(state, 12)->EffectiveDNS, std::vector<std::string>{"192.168.1.1"});
  ASSERT_EQ(state.Calls.size(), setup.size());
  EXPECT_EQ(state.Calls[1], (Call{"netsh", "", {setup[1].begin() + 1, setup[1].end()}}));
}

TEST_F(StandInProgramsTest, NetshRefusesLikeNetsh) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"netsh", "interface", "ipv4", "set", "address", "name=Wi-Fi", "address=10.0.0.2", "mask=255.0.0.0",
        "gateway=none"},
       "Element not found."},
      {{"netsh", "interface", "ipv4", "set", "address", "name=Tamrel-TUN", "address=10.0.0.2", "mask=255.0.255.0",
        "gateway=none"},
       "The parameter is incorrect."},
      {{"netsh", "interface", "ipv4", "delete", "route", "name=Tamrel-TUN"},
       "The following command was not found: interface ipv4 delete route."},
  };
  for (const auto& [argv, message] : cases) {
    ProcessResult result = RunProgram(argv);
    EXPECT_EQ(result.exitCode, 1) << message;
    EXPECT_EQ(FirstLine(result.output), message);
  }
  EXPECT_EQ(host_.Read().Adapters, TypicalHost().Adapters);
}

TEST_F(StandInProgramsTest, NetshFault) {
  HostState state = TypicalHost();
  state.Faults = {{"netsh", "", 0, "The requested operation requires elevation (Run as administrator).\r\n", 1, 0, 1}};
  host_.Seed(state);
  ProcessResult result = RunProgram({"netsh", "interface", "ipv4", "set", "subinterface", "name=Tamrel-TUN", "mtu=1280",
                              "store=persistent"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errorOutput.find("requires elevation"), std::string::npos);
  HostState after = host_.Read();
  EXPECT_EQ(AdapterByIndex(after, 31)->MTU, 1500);
}

TEST_F(StandInProgramsTest, IpconfigFlushesAndCounts) {
  for (int run = 0; run < 2; ++run) {
    ProcessResult result = RunProgram({"ipconfig", "/flushdns"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("Windows IP Configuration\r\n\r\nSuccessfully flushed the DNS Resolver Cache.\r\n"),
              std::string::npos);
  }
  EXPECT_EQ(RunProgram({"ipconfig", "/all"}).exitCode, 1);
  HostState state = host_.Read();
  EXPECT_EQ(state.DNSFlushes, 2);
  EXPECT_EQ(state.Calls.back(), (Call{"ipconfig", "", {"/all"}}));

  state.Faults = {{"ipconfig", "", 0, "flush failed\r\n", 1, 0, 1}};
  host_.Seed(state);
  EXPECT_EQ(RunProgram({"ipconfig", "/flushdns"}).exitCode, 1);
  EXPECT_EQ(host_.Read().DNSFlushes, 2);
}

TEST_F(StandInProgramsTest, RouteAddsOnTheGatewaysInterface) {
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    Route added;  // empty prefix: none
  };
  const std::vector<Case> cases = {
      {{"route", "add", "203.0.113.9", "mask", "255.255.255.255", "192.168.1.1"},
       0,
       {"203.0.113.9/32", "192.168.1.1", 12, 0, "NetMgmt"}},
      {{"route", "add", "0.0.0.0", "mask", "128.0.0.0", "10.66.0.2"}, 0, {"0.0.0.0/1", "0.0.0.0", 31, 0, "NetMgmt"}},
      {{"route", "add", "10.20.30.40", "mask", "255.255.0.0", "10.66.0.2"},
       0,
       {"10.20.0.0/16", "0.0.0.0", 31, 0, "NetMgmt"}},
      {{"route", "add", "203.0.113.9", "mask", "255.255.255.255", "192.168.1.1"}, 1, {}},
      {{"route", "add", "198.51.100.0", "mask", "255.255.255.0", "172.16.0.1"}, 1, {}},
      {{"route", "add", "198.51.100.0", "mask", "255.0.255.0", "192.168.1.1"}, 1, {}},
      {{"route", "delete", "198.51.100.0"}, 1, {}},
  };
  std::vector<Route> expected = TypicalHost().Routes;
  for (const auto& c : cases) {
    ProcessResult result = RunProgram(c.argv);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.argv[2] << " " << c.argv[4] << ": " << result.output;
    if (!c.added.DestinationPrefix.empty()) expected.push_back(c.added);
  }
  EXPECT_EQ(host_.Read().Routes, expected);
}

}  // namespace
}  // namespace tamrel::platform::winhost
