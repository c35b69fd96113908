#include <functional>

#include <gtest/gtest.h>

#include "cmd/tamrel-winclient/session/run_state.h"
#include "cmd/tamrel-winclient/session/tests/run_state_samples.h"

namespace tamrel::winclient {
namespace {

// What a run records before it changes anything: its owner, its plan and
// the network it found. None of it is a change to undo.
WinRunState ownerOnly() {
  WinRunState st = testing::ownerOnlyRecord();
  st.PinNetwork = {"192.168.1.1", "{4D36E972-E325-11CE-BFC1-08002BE10318}", 12, "home"};
  st.DNSWasStatic = true;
  st.DNSOriginal = {"192.168.1.53"};
  st.DNSPreimageVerified = true;
  st.SessionID = 7;
  st.VirtualIP = "10.66.0.2";
  st.BytesIn = 1;
  st.BytesOut = 2;
  return st;
}

struct changeCase {
  const char* name;
  std::function<void(WinRunState&)> change;
};

const changeCase kChanges[] = {
    {"adapter GUID", [](WinRunState& st) { st.AdapterGUID = "{8A3C5B1E-2F4D-4E6A-9B7C-1D2E3F405162}"; }},
    {"adapter index", [](WinRunState& st) { st.AdapterIndex = 31; }},
    {"owned route", [](WinRunState& st) { st.OwnedRoutes = {{"0.0.0.0/1", "0.0.0.0", 31, 10042}}; }},
    {"planned route", [](WinRunState& st) { st.Routes = {"0.0.0.0/1"}; }},
    {"exemption route", [](WinRunState& st) { st.ExemptRoutes = {"198.51.100.0/24"}; }},
    {"DNS change", [](WinRunState& st) { st.DNSChanged = true; }},
    {"pin server", [](WinRunState& st) { st.PinServer = "203.0.113.5:443"; }},
    {"pin gateway", [](WinRunState& st) { st.PinGateway = "192.168.1.1"; }},
};

TEST(RunStatePredicates, EachRecordedChangeAloneIsListed) {
  EXPECT_FALSE(winRunStateListsChanges(WinRunState{}));
  EXPECT_FALSE(winRunStateListsChanges(ownerOnly())) << "owner, plan and found network are no change";
  for (const changeCase& c : kChanges) {
    SCOPED_TRACE(c.name);
    WinRunState st = ownerOnly();
    c.change(st);
    EXPECT_TRUE(winRunStateListsChanges(st));
  }
}

TEST(RunStatePredicates, FailureMarkerIsAnErrorWithoutOwnerOrChanges) {
  const WinRunState marker = MergeWinErrorState(std::nullopt, "connect failed");
  EXPECT_TRUE(isWinFailureMarker(marker));

  WinRunState owned = marker;
  owned.PID = 4242;
  EXPECT_FALSE(isWinFailureMarker(owned)) << "an owner's failed run";
  WinRunState starting = marker;
  starting.State = "starting";
  EXPECT_FALSE(isWinFailureMarker(starting));
  EXPECT_FALSE(isWinFailureMarker(WinRunState{})) << "no state word";
  for (const changeCase& c : kChanges) {
    SCOPED_TRACE(c.name);
    WinRunState changed = marker;
    c.change(changed);
    EXPECT_FALSE(isWinFailureMarker(changed));
  }
}

}  // namespace
}  // namespace tamrel::winclient
