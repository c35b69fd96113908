#include "cmd/tamrel-winclient/winnet/disconnect.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tamrel::winclient {
namespace {

WinRunState ownerRecord(int pid, std::string token) {
  WinRunState st;
  st.PID = pid;
  st.OwnerToken = std::move(token);
  return st;
}

// Scripted answers: the records successive loads find and the verdicts
// successive judgements give (the last of each repeats), and what was done.
struct scriptedDisconnect {
  std::vector<std::optional<WinRunState>> loads;
  std::vector<winOwnerVerdict> verdicts;
  base::Error stopErr{};
  base::Error lockErr{};
  base::Error recoverErr{};

  std::vector<std::string> calls{};
  bool locked = false;
  std::size_t judged = 0;
  std::size_t loaded = 0;

  winDisconnectOps ops() {
    return {
        .judge =
            [this](const WinRunState& record) {
              calls.push_back("judge " + std::to_string(record.PID));
              return verdicts[std::min(judged++, verdicts.size() - 1)];
            },
        .requestStop =
            [this](std::string_view, const WinRunState& record) {
              calls.push_back("stop " + std::to_string(record.PID));
              return stopErr;
            },
        .lock = [this](std::string_view) -> base::Result<std::function<void()>> {
          calls.push_back("lock");
          if (lockErr) return base::Fail(lockErr);
          locked = true;
          return std::function<void()>([this] {
            calls.push_back("unlock");
            locked = false;
          });
        },
        .load = [this](std::string_view) -> base::Result<std::optional<WinRunState>> {
          return loads[std::min(loaded++, loads.size() - 1)];
        },
        .recover =
            [this](std::string_view, const WinRunState& record) {
              calls.push_back(std::string(locked ? "recover under lock " : "recover without lock ") +
                              std::to_string(record.PID));
              return recoverErr;
            },
    };
  }
};

constexpr std::string_view kFirst = "00112233445566778899aabbccddeeff";
constexpr std::string_view kSecond = "ffeeddccbbaa99887766554433221100";

TEST(DisconnectWinWith, Outcomes) {
  const WinRunState owner = ownerRecord(700, std::string(kFirst));
  const WinRunState successor = ownerRecord(800, std::string(kSecond));
  using V = winOwnerVerdict;
  struct outcomeCase {
    const char* name;
    bool recoveryOnly;
    std::vector<std::optional<WinRunState>> loads;
    std::vector<V> verdicts;
    std::optional<int> wantPID;  // none: refused
    std::string wantRefusal;
    std::vector<std::string> wantCalls;
  };
  const outcomeCase cases[] = {
      {"no record", false, {std::nullopt}, {V::dead}, 0, "", {"lock", "unlock"}},
      {"dead owner is recovered under the lock",
       false,
       {owner},
       {V::dead},
       0,
       "",
       {"judge 700", "lock", "judge 700", "recover under lock 700", "unlock"}},
      {"recovery-only run with a dead owner",
       true,
       {owner},
       {V::dead},
       0,
       "",
       {"judge 700", "lock", "judge 700", "recover under lock 700", "unlock"}},
      {"live owner gives its record up",
       false,
       {owner, std::nullopt},
       {V::sameOwner},
       700,
       "",
       {"judge 700", "stop 700"}},
      {"live owner's record replaced by a new run",
       false,
       {owner, successor},
       {V::sameOwner},
       700,
       "",
       {"judge 700", "stop 700"}},
      {"owner ended but left its record",
       false,
       {owner},
       {V::sameOwner, V::dead},
       700,
       "",
       {"judge 700", "stop 700", "judge 700", "lock", "judge 700", "recover under lock 700", "unlock"}},
      {"recovery-only run finds a live owner",
       true,
       {owner},
       {V::sameOwner},
       std::nullopt,
       "recovery-only mode never signals a live owner",
       {"judge 700"}},
      {"live owner of unreadable identity",
       false,
       {owner},
       {V::unverifiable},
       std::nullopt,
       "live process identity unverified; refusing cleanup",
       {"judge 700"}},
      {"owner keeps its session",
       false,
       {owner},
       {V::sameOwner},
       std::nullopt,
       "owner still owns the same session; refusing fallback cleanup",
       {"judge 700", "stop 700", "judge 700"}},
      {"a new live owner under the lock",
       false,
       {owner, owner, successor},
       {V::sameOwner, V::dead, V::sameOwner},
       std::nullopt,
       "new live owner prevents fallback cleanup",
       {"judge 700", "stop 700", "judge 700", "lock", "judge 800", "unlock"}},
  };
  for (const outcomeCase& c : cases) {
    scriptedDisconnect script{.loads = c.loads, .verdicts = c.verdicts};
    base::Result<int> pid = disconnectWinWith("/state", c.recoveryOnly, script.ops());
    if (c.wantPID) {
      ASSERT_TRUE(pid) << c.name << ": " << pid.error().Message();
      EXPECT_EQ(*pid, *c.wantPID) << c.name;
    } else {
      ASSERT_FALSE(pid) << c.name;
      EXPECT_EQ(pid.error().Message(), c.wantRefusal) << c.name;
    }
    EXPECT_EQ(script.calls, c.wantCalls) << c.name;
  }
}

TEST(DisconnectWinWith, FailuresOfItsOperationsAreReturnedAndTheLockReleased) {
  const WinRunState owner = ownerRecord(700, std::string(kFirst));
  const base::Error stopFailed = base::NewError("disconnect timed out; owner retained for network recovery");
  const base::Error lockBusy = base::NewError("state directory busy");
  const base::Error recoveryFailed = base::NewError("network restoration failed (stage=routes)");

  scriptedDisconnect stop{.loads = {owner}, .verdicts = {winOwnerVerdict::sameOwner}, .stopErr = stopFailed};
  EXPECT_EQ(disconnectWinWith("/state", false, stop.ops()).error(), stopFailed);

  scriptedDisconnect lock{.loads = {owner}, .verdicts = {winOwnerVerdict::dead}, .lockErr = lockBusy};
  EXPECT_EQ(disconnectWinWith("/state", false, lock.ops()).error(), lockBusy);

  scriptedDisconnect recover{.loads = {owner}, .verdicts = {winOwnerVerdict::dead}, .recoverErr = recoveryFailed};
  EXPECT_EQ(disconnectWinWith("/state", false, recover.ops()).error(), recoveryFailed);
  EXPECT_EQ(recover.calls.back(), "unlock");
  EXPECT_FALSE(recover.locked);
}

}  // namespace
}  // namespace tamrel::winclient
