// Test support: the record a run writes before it changes anything, its
// owner and its plan, for tests to add the changes they are about.
#pragma once

#include <cstdint>

#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient::testing {

inline constexpr const char* kSampleOwnerToken = "00112233445566778899aabbccddeeff";

inline WinRunState ownerOnlyRecord(std::int32_t pid = 4242) {
  WinRunState st;
  st.PID = pid;
  st.Exe = "tamrel-winclient.exe";
  st.ProcessCreated = 133000000000000000ULL;
  st.OwnerToken = kSampleOwnerToken;
  st.Server = "203.0.113.5:443";
  st.Adapter = "Tamrel-TUN";
  st.AddressCIDR = "10.66.0.2/24";
  st.MTU = 1151;
  st.DNSServers = {"10.66.0.1"};
  st.State = "starting";
  return st;
}

}  // namespace tamrel::winclient::testing
