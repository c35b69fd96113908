// The transient-error gate on a manual clock, and which errors it lets pass:
// the errno conditions of a Linux socket and the Windows and Winsock numbers
// of the Windows one, never one read as the other.
#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "transport/conn/errors.h"
#include "transport/tests/manual_pump_timing.h"
#include "transport/tests/tunnel_test_link.h"
#include "transport/transient_gate.h"
#include "tun/errors.h"

namespace tamrel::transport {
namespace {

using namespace std::chrono_literals;
using testlink::kWindowOpened;
using testlink::kWindowSpent;
using testlink::LogCapture;
using testlink::ManualTiming;

struct ClassifiedCase {
  const char* name;
  base::Error err;
  bool transient;
};

void ExpectClassified(std::initializer_list<ClassifiedCase> cases) {
  for (const ClassifiedCase& c : cases) EXPECT_EQ(isTransientNetError(c.err), c.transient) << c.name;
}

TEST(TransientNetError, MatchesConditionsAndWindowsNumbersSeparately) {
  const base::AddrPort peer(base::Addr::V4(127, 0, 0, 1), 9);
  ExpectClassified({
      {"none", base::Error(), false},
      {"errno wrapped", OpError("write", "udp", {}, peer, ErrnoError(ENETUNREACH, "sendto")), true},
      {"winsock wrapped", base::Wrap(Win32Error(kWSAECONNRESET, "wsasend"), "send"), true},
      {"EPERM", ErrnoError(EPERM), false},
      {"errno number as windows", Win32Error(ENETUNREACH, "not a winsock code"), false},
      {"winsock number as errno", ErrnoError(static_cast<int>(kWSAECONNRESET)), false},
      {"errno 77 is not windows 77", ErrnoError(77), false},
      {"timeout", ErrIOTimeout, false},
      {"closed connection", ErrClosed, false},
      {"closed device", base::Wrap(tun::ErrFileClosed, "read"), false},
  });
}

// Every condition that either this gate or the DNS reader's classifier
// names, on both sides: the gate keeps to its own seven conditions and
// eight numbers, so "would block" and "network down" stay fatal here.
TEST(TransientNetError, EveryNamedConditionOnBothSides) {
  ExpectClassified({
      {"ENETUNREACH", ErrnoError(ENETUNREACH), true},
      {"EHOSTUNREACH", ErrnoError(EHOSTUNREACH), true},
      {"ENOBUFS", ErrnoError(ENOBUFS), true},
      {"EINTR", ErrnoError(EINTR), true},
      {"ECONNRESET", ErrnoError(ECONNRESET), true},
      {"ECONNREFUSED", ErrnoError(ECONNREFUSED), true},
      {"ETIMEDOUT", ErrnoError(ETIMEDOUT), true},
      {"EAGAIN", ErrnoError(EAGAIN), false},
      {"ENETDOWN", ErrnoError(ENETDOWN), false},
      {"windows 77", Win32Error(77, "seventy-seven"), true},
      {"WSAEINTR", Win32Error(10004, "interrupted"), true},
      {"WSAENETUNREACH", Win32Error(10051, "network unreachable"), true},
      {"WSAEHOSTUNREACH", Win32Error(10065, "no route to host"), true},
      {"WSAENOBUFS", Win32Error(10055, "no buffer space"), true},
      {"WSAECONNRESET", Win32Error(10054, "connection reset"), true},
      {"WSAECONNREFUSED", Win32Error(10061, "connection refused"), true},
      {"WSAETIMEDOUT", Win32Error(10060, "timed out"), true},
      {"WSAEWOULDBLOCK", Win32Error(10035, "would block"), false},
      {"WSAENETDOWN", Win32Error(10050, "network down"), false},
  });
}

TEST(TransientGate, WindowLastsItsBudgetUntilReset) {
  ManualTiming manual;
  LogCapture logs;
  transientGate gate(manual.timing);
  const base::Error unreachable = Win32Error(kWSAENETUNREACH, "unreachable");
  auto start = manual.clock.Now();
  int passed = 0;
  while (gate.pass(unreachable)) ++passed;
  EXPECT_EQ(passed, 25);  // 5 s of 200 ms pauses
  EXPECT_EQ(manual.clock.Now() - start, 5s);
  EXPECT_FALSE(gate.pass(unreachable));  // stays spent
  EXPECT_EQ(logs.Count(kWindowOpened), 1);
  EXPECT_EQ(logs.Count(kWindowSpent), 2);

  EXPECT_FALSE(gate.pass(base::NewError("not transient")));
  gate.reset();
  EXPECT_TRUE(gate.pass(unreachable));
  EXPECT_EQ(logs.Count(kWindowOpened), 2);
}

}  // namespace
}  // namespace tamrel::transport
