#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testsupport/captured_file.h"
#include "cmd/tamrel-winclient/build_id.h"
#include "cmd/tamrel-winclient/clientcore/language.h"
#include "cmd/tamrel-winclient/connect/console_sink.h"
#include "cmd/tamrel-winclient/connect/json_sink.h"
#include "cmd/tamrel-winclient/connect/stage_text.h"

namespace tamrel::winclient {
namespace {

using base::testsupport::CapturedFile;

// Every test starts and ends in English, the language of a fresh process.
class ProgressSinks : public ::testing::Test {
 protected:
  void TearDown() override { SetLanguageFromFlag(langEnglish); }
};

const sessionInfo kRunning{
    .SessionID = 18446744073709551615ULL,
    .VirtualIP = "10.66.0.2",
    .AddrCIDR = "10.66.0.2/24",
    .BridgeState = "running",
    .Stage = wintun::StageRunning,
    .BytesIn = 1234,
    .BytesOut = 5678,
    .Transport = "udp|fd",
};

struct consoleLineCase {
  const char* name;
  std::function<void(consoleSink&)> call;
  std::string english;
  std::string chinese;
};

TEST_F(ProgressSinks, ConsolePrintsEveryStepInTheLanguageInForce) {
  const consoleLineCase cases[] = {
      {"banner", [](consoleSink& s) { s.Banner(); }, fmt::format("Tamrel Windows minimal client {}\n", buildID),
       fmt::format("Tamrel Windows 最小用戶端 {}\n", buildID)},
      {"adapter ready", [](consoleSink& s) { s.AdapterReady("Tamrel-TUN"); }, "adapter ready: Tamrel-TUN\n",
       "介面卡就緒: Tamrel-TUN\n"},
      {"connecting, without the address", [](consoleSink& s) { s.Connecting("203.0.113.5:443"); },
       "connecting...\n", "連線中...\n"},
      {"connected", [](consoleSink& s) { s.Connected(kRunning); },
       "  session: 18446744073709551615\n"
       "  virtual IP: …\n"
       "  tunnel address: …/24\n"
       "  bridge state: running\n"
       "  bootstrap: running\n"
       "  bytes out: 5678  bytes in: 1234\n",
       "  會話: 18446744073709551615\n"
       "  虛擬 IP: …\n"
       "  隧道位址: …/24\n"
       "  橋接狀態: running\n"
       "  引導階段: 運行中\n"
       "  上傳位元組: 5678  下載位元組: 1234\n"},
      {"disconnecting", [](consoleSink& s) { s.Disconnecting(); }, "disconnecting...\n", "正在斷開...\n"},
      {"failed", [](consoleSink& s) { s.StageLine(wintun::StageFailed); }, "state: failed\n", "狀態: 失敗\n"},
      {"stopped", [](consoleSink& s) { s.StageLine(wintun::StageStopped); }, "state: stopped\n", "狀態: 已停止\n"},
      {"untranslated stage", [](consoleSink& s) { s.StageLine(wintun::StageConfigured); }, "state: configured\n",
       "狀態: configured\n"},
  };
  for (const consoleLineCase& c : cases) {
    for (auto [flag, expected] : {std::pair{"zh-Hant", c.chinese}, {"en", c.english}, {"fr", c.english}}) {
      SCOPED_TRACE(fmt::format("{} in {}", c.name, flag));
      SetLanguageFromFlag(flag);
      CapturedFile out;
      consoleSink sink(out.get());
      c.call(sink);
      EXPECT_EQ(out.Text(), expected);
    }
  }
}

TEST_F(ProgressSinks, StageTextTranslatesOnlyWhatUsersReadAbout) {
  struct stageCase {
    wintun::Stage stage;
    const char* english;
    const char* chinese;
  };
  const stageCase cases[] = {
      {wintun::StageIdle, "idle", "idle"},
      {wintun::StageDriverLoaded, "driver-loaded", "driver-loaded"},
      {wintun::StageAdapterReady, "adapter-ready", "adapter-ready"},
      {wintun::StageSessionReady, "session-ready", "session-ready"},
      {wintun::StageConfigured, "configured", "configured"},
      {wintun::StageRunning, "running", "運行中"},
      {wintun::StageStopped, "stopped", "已停止"},
      {wintun::StageFailed, "failed", "失敗"},
      {static_cast<wintun::Stage>(9), "stage-9", "stage-9"},
  };
  for (const stageCase& c : cases) {
    SCOPED_TRACE(c.english);
    SetLanguageFromFlag("en");
    EXPECT_EQ(stageText(c.stage), c.english);
    SetLanguageFromFlag("zh-Hant");
    EXPECT_EQ(stageText(c.stage), c.chinese);
  }
}

// What ends a session's wait, for both sinks: what arrives, before the
// wait or while it waits, and what the wait gives.
enum class arrival { interrupt, terminate, ownerStop, failure };

struct waitEndCase {
  const char* name;
  arrival what;
  bool whileWaiting;
  bool endsWithFailure;
};

TEST_F(ProgressSinks, WaitEndsOnASignalOrTheFailureChannelsValue) {
  const base::Error bridgeGone = base::NewError("bridge gone");
  const waitEndCase cases[] = {
      {"interrupt", arrival::interrupt, false, false},
      {"terminate while waiting", arrival::terminate, true, false},
      {"owner stop request", arrival::ownerStop, false, false},
      {"owner stop request while waiting", arrival::ownerStop, true, false},
      {"failure", arrival::failure, false, true},
      {"failure while waiting", arrival::failure, true, true},
  };
  for (const waitEndCase& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {} sink", c.name, json ? "JSON" : "console"));
      winFailureChannel failures;
      winSignalChannel signals;
      auto deliver = [&] {
        switch (c.what) {
          case arrival::interrupt:
            EXPECT_TRUE(signals.offer(SIGINT));
            break;
          case arrival::terminate:
            EXPECT_TRUE(signals.offer(SIGTERM));
            break;
          case arrival::ownerStop:
            EXPECT_TRUE(failures.offer(base::Error()));
            break;
          case arrival::failure:
            EXPECT_TRUE(failures.offer(bridgeGone));
            break;
        }
      };
      std::jthread late;
      if (c.whileWaiting) {
        late = std::jthread(deliver);
      } else {
        deliver();
      }
      CapturedFile out;
      consoleSink console(out.get());
      jsonSink script(out.get());

      const base::Error err = json ? script.awaitEnd(failures, signals) : console.awaitEnd(failures, signals);

      if (late.joinable()) late.join();
      if (c.endsWithFailure) {
        EXPECT_EQ(err, bridgeGone);
      } else {
        EXPECT_FALSE(err) << err.Message();
      }
      EXPECT_FALSE(failures.take());
      EXPECT_FALSE(signals.take());
      EXPECT_EQ(out.Text(), json ? "" : "Press Ctrl+C to disconnect\n");
    }
  }
}

TEST_F(ProgressSinks, ConsoleSessionEndedByCtrlCPrintsDisconnectingThenStopped) {
  SetLanguageFromFlag("zh-Hant");
  CapturedFile out;
  consoleSink sink(out.get());
  winFailureChannel failures;
  winSignalChannel signals;
  ASSERT_TRUE(signals.offer(SIGINT));
  sink.Connected(kRunning);
  const std::string before = out.Text();

  EXPECT_FALSE(sink.awaitEnd(failures, signals));
  sink.Disconnecting();
  sink.StageLine(wintun::StageStopped);

  EXPECT_EQ(out.Text().substr(before.size()), "按 Ctrl+C 斷開連線\n正在斷開...\n狀態: 已停止\n");
}

TEST_F(ProgressSinks, JsonPrintsOneUnscrubbedLineWhenConnectedAndNothingElse) {
  for (const char* flag : {"en", "zh-Hant"}) {
    SCOPED_TRACE(flag);
    SetLanguageFromFlag(flag);
    CapturedFile out;
    jsonSink sink(out.get());
    EXPECT_TRUE(sink.printsJSON());
    sink.Banner();
    sink.AdapterReady("Tamrel-TUN");
    sink.Connecting("203.0.113.5:443");
    sink.StageLine(wintun::StageFailed);
    EXPECT_EQ(out.Text(), "");

    sink.Connected(kRunning);
    sink.Disconnecting();
    sink.StageLine(wintun::StageStopped);

    EXPECT_EQ(out.Text(),
              "{\"data\":{\"address\":\"10.66.0.2/24\",\"bridge_state\":\"running\",\"bytes_in\":1234,"
              "\"bytes_out\":5678,\"running\":true,\"session_id\":18446744073709551615,\"transport\":\"udp|fd\","
              "\"virtual_ip\":\"10.66.0.2\"},\"ok\":true}\n");
  }
}

}  // namespace
}  // namespace tamrel::winclient
