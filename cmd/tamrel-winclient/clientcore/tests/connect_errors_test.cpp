// Which connect failures read as a rejected tunnel, which as an unreachable
// node, and how the console turns any failure into one classified error.
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "cmd/tamrel-winclient/clientcore/connect_errors.h"
#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "wintun/errors.h"

namespace tamrel::winclient {
namespace {

// Appears in the expected details, which name the server along with the original error text.
constexpr const char* kServer = "node.example.com:443";

// Phrases are matched without regard to case, in two rounds. "i/o timeout during handshake" holds
// a network phrase too, but the handshake round comes first and decides. Text that matches neither
// round falls back to handshake_failed.
TEST(ClassifyConnectError, HandshakePhrasesWinOverNetworkPhrasesAndSilenceMeansHandshake) {
  struct Case {
    const char* text;
    const char* code;
  };
  const Case cases[] = {
      {"i/o timeout during handshake", "handshake_failed"},
      {"read udp: connection refused", "server_unreachable"},
      {"Connection Refused", "server_unreachable"},
      {"tamrel/protocol: AUTHENTICATION FAILED", "handshake_failed"},
      {"frame replayed after reset", "handshake_failed"},
      {"invalid magic", "handshake_failed"},
      {"malformed frame; socket closed", "handshake_failed"},
      {"unsupported handshake version", "handshake_failed"},
      {"unauthorized probe", "handshake_failed"},
      {"lookup node.example.com: no such host", "server_unreachable"},
      {"lookupfailed", "handshake_failed"},  // "lookup " needs its blank
      {"context deadline exceeded", "server_unreachable"},
      {"wsarecv: an existing connection was forcibly closed", "server_unreachable"},
      {"failed to connect", "server_unreachable"},
      {"", "handshake_failed"},
      {"something odd", "handshake_failed"},
  };
  for (const Case& c : cases) {
    // The empty text stands for the empty error, which is still classified; its detail then ends
    // in empty brackets.
    base::Error err = *c.text ? base::NewError(c.text) : base::Error();
    classifiedError got = classifyConnectError(err, kServer);
    EXPECT_EQ(got.Code, c.code) << c.text;
    if (got.Code == "handshake_failed") {
      EXPECT_EQ(got.Kind, guiFailHandshake);
      // The detail keeps the error text exactly as received; ignoring case affects the matching
      // only.
      EXPECT_EQ(got.Detail, fmt::format("握手失败：{}（{}）", kServer, c.text));
      EXPECT_EQ(got.En,
                "Handshake failed: the server is reachable but rejected the tunnel (auth/PSK or protocol mismatch).");
      EXPECT_EQ(got.Zh, "握手失敗：伺服器可達但拒絕建隧（鑑權/PSK 或協議不符）。");
    } else {
      EXPECT_EQ(got.Kind, guiFailUnreachable);
      EXPECT_EQ(got.Detail, fmt::format("地址不可达：{}（{}）", kServer, c.text));
      EXPECT_EQ(got.En, "Server unreachable. Check this network or the node address.");
      EXPECT_EQ(got.Zh, "伺服器不可達。請檢查目前網路或節點地址。");
    }
  }
}

// An error already classified is returned as it is, then a missing driver is recognised, then the
// phrases in the text are tried, and what remains is reported as a TUN permission problem.
// Swapping steps would let a phrase in some outer wrap replace a precise code.
TEST(HumanError, StepsApplyInOrder) {
  base::Error classified = base::Wrap(failLeaseDenied("member_session_required").AsError(), "connect");
  // Classified wins over every phrase in the chain's text.
  base::Error classifiedWithPhrases = base::Wrap(classified, "握手失败 桥接已退出 refused");
  // The wrapped text does not matter here: the missing driver is found as a cause inside the
  // chain.
  base::Error driver = base::Wrap(wintun::ErrDriverMissing, "open adapter");
  struct Case {
    const char* name;
    base::Error err;
    const char* code;
  };
  // Network phrases count only once the handshake phrase is present. "connection refused" alone
  // ends as tun_permission_required, but behind 握手失败 the same words give server_unreachable.
  const Case cases[] = {
      {"classified in a chain", classifiedWithPhrases, "member_session_required"},
      {"driver missing wrapped", driver, "driver_component_missing"},
      {"handshake phrase, refused", base::NewError("tamrel/bridge: 握手失败: connection refused"), "server_unreachable"},
      {"handshake phrase alone", base::NewError("握手失败"), "handshake_failed"},
      {"no phrase", base::NewError("connection refused"), "tun_permission_required"},
      {"no error", base::Error(), "tun_permission_required"},
      {"bridge exited", base::NewError("桥接已退出: eof"), "server_unreachable"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanError(c.err, kServer).Code, c.code) << c.name;

  classifiedError permission = humanError(base::NewError("open tun: operation not permitted"), kServer);
  EXPECT_EQ(permission.Kind, guiFailTunPermission);
  // The fallback puts the full original message into the detail, because its fixed display texts
  // say nothing about the actual cause.
  EXPECT_EQ(permission.Detail, "open tun: operation not permitted");
  EXPECT_EQ(permission.En, "TUN permission denied: run as administrator and make sure the Wintun driver is installed.");
  EXPECT_EQ(permission.Zh, "TUN 權限不足：請以管理員身分執行並確認 Wintun 驅動已安裝。");

  // The bridge phrase alone means unreachable. Passing this text through classifyConnectError
  // instead would match no network phrase and come out as a handshake failure.
  classifiedError exited = humanError(base::NewError("桥接已退出"), kServer);
  EXPECT_EQ(exited.Kind, guiFailUnreachable);
  EXPECT_EQ(exited.Detail, fmt::format("地址不可达：{}（桥接已退出）", kServer));

  // The detail is the whole chain's message, including the "open adapter" context, not just the
  // text of the driver error.
  EXPECT_EQ(humanError(driver, kServer).Detail, driver.Message());
}

}  // namespace
}  // namespace tamrel::winclient
