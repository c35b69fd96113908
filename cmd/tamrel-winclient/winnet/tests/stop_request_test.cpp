/*
 * Tests the stop-file exchange in which one process asks the owner of a run to disconnect: the
 * path built from an owner token, the owner's look for that file, and the requester's write, wait
 * and clean-up. Both sides meet at the name "stop-" plus the token inside a state directory that
 * each test creates for itself. Some owners are real child processes looked up by pid; others
 * exist only as a scripted judge, which lets a test change the owner's fate between two polls.
 */
#include "cmd/tamrel-winclient/winnet/stop_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/testsupport/file_text.h"
#include "cmd/tamrel-winclient/clientcore/process_checks.h"
#include "cmd/tamrel-winclient/session/run_state_store.h"
#include "cmd/tamrel-winclient/winnet/disconnect.h"
#include "cmd/tamrel-winclient/winnet/process_identity.h"
#include "cmd/tamrel-winclient/winnet/tests/child_process.h"
#include "platform/winhost/testsupport/simulated_host.h"

namespace tamrel::winclient {
namespace {

using platform::winhost::testsupport::SimulatedHost;
using testing::childProcess;

// Thirty-two hex digits, so sixteen bytes, the length stopRequestPath accepts. Records and
// stopFile() share it, so both name the same file.
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

// Owns a fresh directory and deletes it with its contents at the end of the scope. Tests declare
// it ahead of their child processes, so those objects are destroyed first.
class stateDir {
 public:
  stateDir() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/tamrel-stop-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~stateDir() {
    // With an error code remove_all reports a failed deletion instead of throwing, which inside a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }
  // Spelled out here instead of calling stopRequestPath, so the tests check the file name
  // independently of the code that builds it.
  std::filesystem::path stopFile() const { return file("stop-" + std::string(kToken)); }

 private:
  std::filesystem::path path_;
};


// The record process pid writes as owner of a run.
WinRunState ownerRecord(int pid) {
  WinRunState st;
  st.PID = pid;
  // Executable and creation time are read from the live process, so the record matches its pid
  // until a test alters one of them.
  st.Exe = processImageName(pid);
  st.ProcessCreated = processCreated(pid).value_or(0);
  st.OwnerToken = std::string(kToken);
  st.State = "running";
  return st;
}

// A short poll keeps the tests fast: a grace of 30 ms leaves room for about six looks at 5 ms
// each.
winStopTimings quick(std::chrono::nanoseconds grace) { return {.grace = grace, .poll = std::chrono::milliseconds(5)}; }

TEST(StopRequestPath, NeedsATokenOfSixteenBytes) {
  base::Result<std::string> path = stopRequestPath("/state", kToken);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/state/stop-" + std::string(kToken));
  // Refused in turn: no token, 16 digits (eight bytes), 34 digits (seventeen bytes), 32 characters
  // with a "g" among them, and a path that would leave the state directory.
  for (std::string_view token : {"", "0011223344556677", "00112233445566778899aabbccddeeff00",
                                 "0011223344556677889gaabbccddeeff", "../../etc/passwd"}) {
    base::Result<std::string> refused = stopRequestPath("/state", token);
    ASSERT_FALSE(refused) << token;
    EXPECT_EQ(refused.error().Message(), "unknown owner request identity") << token;
  }
}

TEST(WinFileStopRequested, LooksForTheFileUnlessTheServiceOwnsTheRun) {
  stateDir dir;
  auto requested = [&](bool serviceOwned) { return winFileStopRequested(dir.path(), kToken, serviceOwned); };
  EXPECT_EQ(requested(false), false);
  // The unnamed stream is destroyed at the end of this statement, so the file is written and
  // closed before the next check.
  std::ofstream(dir.stopFile()) << "disconnect\n";
  EXPECT_EQ(requested(false), true);
  EXPECT_EQ(requested(true), false) << "a service run is stopped through the service's own requests";
  // A malformed token is an error and not a plain false, so a caller can tell it from "no stop
  // requested".
  base::Result<bool> badToken = winFileStopRequested(dir.path(), "zz", false);
  ASSERT_FALSE(badToken);
  EXPECT_EQ(badToken.error().Message(), "unknown owner request identity");
}

// The script stays alive for 30 seconds after deleting its record, longer than the 10 second
// grace, so success has to come from the missing record and not from the owner's exit.
TEST(RequestWinStop, LiveOwnerStopsAndTheStopFileIsGoneAfterwards) {
  SimulatedHost host;
  stateDir dir;
  const std::filesystem::path seen = dir.file("seen");
  // The owner watches for its stop file, notes what it found and gives its
  // record up.
  childProcess owner({"sh", "-c",
                      "while [ ! -e \"$1\" ]; do sleep 0.01; done; { cat \"$1\"; stat -c %a \"$1\"; } > \"$3.part\"; "
                      "mv \"$3.part\" \"$3\"; rm -f \"$2\"; sleep 30",
                      "sh", dir.stopFile().string(), dir.file("state.json").string(), seen.string()});
  // The pid is known only once the child runs, so the script may already be polling here. It waits
  // for the stop file alone and therefore cannot delete the record before it has been saved.
  WinRunState record = ownerRecord(owner.pid());
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means the save succeeded.
  ASSERT_FALSE(SaveWinRunState(dir.path(), record));

  winDisconnectOps ops{
      .judge = [](const WinRunState& r) { return judgeWinOwner(r); },
      .requestStop = [](std::string_view d,
                        const WinRunState& r) { return requestWinStop(d, r, quick(std::chrono::seconds(10))); },
      .lock = [](std::string_view) -> base::Result<std::function<void()>> {
        ADD_FAILURE() << "an owner that gave its record up leaves nothing to recover";
        return std::function<void()>([] {});
      },
      .load = [](std::string_view d) { return LoadWinRunState(d); },
      .recover = [](std::string_view, const WinRunState&) { return base::Error(); },
  };
  base::Result<int> stopped = disconnectWinWith(dir.path(), false, ops);

  ASSERT_TRUE(stopped) << stopped.error().Message();
  EXPECT_EQ(*stopped, owner.pid());
  // The script renames its notes into place before it deletes the record, so they are complete
  // once the stop has succeeded. The second line is the stop file's mode: read and write for its
  // owner, nothing for others.
  EXPECT_EQ(base::testsupport::ReadFileText(seen), "disconnect\n600\n");
  // The script leaves the stop file where it is, so its absence shows that the requesting side
  // removed it.
  EXPECT_FALSE(std::filesystem::exists(dir.stopFile()));
}

// The sleeping child never looks for the file, so the grace runs out. The request is then
// withdrawn, while the record stays because the run is still owned.
TEST(RequestWinStop, OwnerThatIgnoresTheRequestKeepsItsRecord) {
  SimulatedHost host;
  stateDir dir;
  childProcess owner({"sleep", "30"});
  WinRunState record = ownerRecord(owner.pid());
  ASSERT_FALSE(SaveWinRunState(dir.path(), record));

  base::Error err = requestWinStop(dir.path(), record, quick(std::chrono::milliseconds(30)));

  EXPECT_EQ(err.Message(), "disconnect timed out; owner retained for network recovery");
  EXPECT_FALSE(std::filesystem::exists(dir.stopFile()));
  EXPECT_TRUE(std::filesystem::exists(dir.file("state.json")));
}

TEST(RequestWinStop, DeadOrReusedOwnerIsNotAsked) {
  SimulatedHost host;
  stateDir dir;
  childProcess sleeper({"sleep", "30"});
  childProcess ended({"true"});
  // Lets the child finish first, so its pid no longer names a running process when it is judged.
  ended.Wait();
  WinRunState reusedByOtherProgram = ownerRecord(sleeper.pid());
  // Same pid and creation time but another executable, here the test program's own: the pid now
  // belongs to a different program.
  reusedByOtherProgram.Exe = processImageName(getpid());
  WinRunState restarted = ownerRecord(sleeper.pid());
  // Same pid and executable, but a creation time one unit off: another instance of the same
  // program.
  restarted.ProcessCreated += 1;
  // An ended process has no details left to read, so they are taken from the test process and only
  // the pid points at the dead child.
  WinRunState dead = ownerRecord(getpid());
  dead.PID = ended.pid();

  for (const WinRunState& record : {reusedByOtherProgram, restarted, dead}) {
    // A grace of zero: any wait for the owner would time out.
    EXPECT_FALSE(requestWinStop(dir.path(), record, quick(std::chrono::nanoseconds(0)))) << record.PID;
    EXPECT_FALSE(std::filesystem::exists(dir.stopFile()));
  }
}

TEST(RequestWinStop, Refusals) {
  stateDir dir;
  WinRunState record;
  record.PID = 4242;
  record.OwnerToken = std::string(kToken);
  struct refusalCase {
    const char* name;
    std::vector<winOwnerVerdict> verdicts;  // successive answers; the last one repeats
    std::string token;
    std::string want;
  };
  const refusalCase cases[] = {
      {"identity unreadable",
       {winOwnerVerdict::unverifiable},
       std::string(kToken),
       "live owner identity unverified; refusing cleanup"},
      {"identity unreadable while waiting",
       {winOwnerVerdict::sameOwner, winOwnerVerdict::unverifiable},
       std::string(kToken),
       "process identity changed; refusing further actions"},
      {"token not sixteen bytes", {winOwnerVerdict::sameOwner}, "abc", "unknown owner request identity"},
  };
  for (const refusalCase& c : cases) {
    // The record on disk keeps the valid token in every round; only the copy passed to the call
    // carries the case's own.
    ASSERT_FALSE(SaveWinRunState(dir.path(), record));
    WinRunState asked = record;
    asked.OwnerToken = c.token;
    std::size_t judged = 0;
    // With two verdicts the index runs 0, 1, 1 and so on; with one it stays 0. The 10 second grace
    // keeps a timeout from hiding the expected message.
    winOwnerJudge judge = [&](const WinRunState&) { return c.verdicts[std::min(judged++, c.verdicts.size() - 1)]; };

    EXPECT_EQ(requestWinStop(dir.path(), asked, quick(std::chrono::seconds(10)), judge).Message(), c.want) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.stopFile())) << c.name;
  }
}

TEST(RequestWinStop, LinkPlantedUnderTheStopFileNameIsReplacedNotFollowed) {
  stateDir dir;
  const std::filesystem::path victim = dir.file("victim");
  std::ofstream(victim) << "precious";
  std::filesystem::permissions(victim, std::filesystem::perms(0644));
  std::filesystem::create_symlink(victim, dir.stopFile());
  WinRunState record;
  record.OwnerToken = std::string(kToken);
  ASSERT_FALSE(SaveWinRunState(dir.path(), record));
  std::string seenInPlace;
  int judged = 0;
  // The first verdict lets the request go ahead. The next call comes during the wait, when the
  // stop file is in place to be read, and "dead" then ends the wait successfully.
  winOwnerJudge judge = [&](const WinRunState&) {
    if (judged++ == 0) return winOwnerVerdict::sameOwner;
    seenInPlace = base::testsupport::ReadFileText(dir.stopFile());
    return winOwnerVerdict::dead;
  };

  ASSERT_FALSE(requestWinStop(dir.path(), record, quick(std::chrono::seconds(10)), judge));

  EXPECT_EQ(seenInPlace, "disconnect\n");
  // Writing through the link would have replaced this text, and setting the mode through it would
  // have turned 644 into 600.
  EXPECT_EQ(base::testsupport::ReadFileText(victim), "precious");
  EXPECT_EQ(std::filesystem::status(victim).permissions(), std::filesystem::perms(0644));
  // symlink_status examines the name itself. A plain exists() follows links and would also report
  // a dangling link as absent.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.stopFile())));
}

TEST(RequestWinStop, StopFileThatCannotBeWrittenFailsAtOnce) {
  stateDir dir;
  std::filesystem::create_directory(dir.stopFile());
  // A directory cannot be replaced by a file, and with something inside it cannot be removed as an
  // empty one either, so the name stays blocked.
  std::filesystem::create_directory(dir.stopFile() / "inside");
  WinRunState record;
  record.OwnerToken = std::string(kToken);

  base::Error err = requestWinStop(dir.path(), record, quick(std::chrono::seconds(10)),
                                   [](const WinRunState&) { return winOwnerVerdict::sameOwner; });

  EXPECT_TRUE(err);
  // The judge keeps reporting a live owner, so a request that had merely gone unanswered would end
  // in the timeout message.
  EXPECT_EQ(err.Message().find("disconnect timed out"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace tamrel::winclient
