// Test support: a run-state record with every field set, as the owning run
// holds it while its tunnel carries traffic.
#pragma once

#include <chrono>
#include <limits>

#include "cmd/tamrel-winclient/session/run_state.h"

namespace tamrel::winclient::testsupport {

inline base::WallTime wallTime(std::int64_t unixSeconds, std::int64_t nanos = 0) {
  using namespace std::chrono;
  return base::WallTime(duration_cast<base::WallTime::duration>(seconds(unixSeconds) + nanoseconds(nanos)));
}

inline WinRunState runningRecord() {
  WinRunState s;
  s.PID = 4242;
  s.Exe = "tamrel-winclient.exe";
  s.StartedAt = wallTime(1798734929, 250'000'000);
  s.UpdatedAt = wallTime(1798735000);
  s.Server = "203.0.113.5:443";
  s.Adapter = "Tamrel";
  s.AddressCIDR = "10.77.0.2/24";
  s.Routes = {"0.0.0.0/1", "128.0.0.0/1"};
  s.MTU = 1151;
  s.DNSServers = {"10.77.0.1"};
  s.ExemptRoutes = {"192.0.2.0/24"};
  s.PinServer = "203.0.113.5:443";
  s.PinGateway = "192.168.1.1";
  s.PinNetwork = {.Gateway = "192.168.1.1",
                  .Interface = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
                  .Index = 12,
                  .Fingerprint = std::string(64, 'a')};
  s.ProcessCreated = 134112345678901234u;
  s.OwnerToken = "0123456789abcdef0123456789abcdef";
  s.AdapterIndex = 31;
  s.AdapterGUID = "{A1B2C3D4-0000-1111-2222-333344445555}";
  s.OwnedRoutes = {{.Prefix = "203.0.113.5/32", .Gateway = "192.168.1.1", .Index = 12, .Metric = 10042},
                   {.Prefix = "0.0.0.0/1", .Gateway = "0.0.0.0", .Index = 31, .Metric = 10042}};
  s.DNSChanged = true;
  s.DNSWasStatic = true;
  s.DNSOriginal = {"192.168.1.53"};
  s.DNSPreimageVerified = true;
  s.NetworkRestored = false;
  s.SessionID = std::numeric_limits<std::uint64_t>::max();
  s.VirtualIP = "10.77.0.2";
  s.State = "running";
  s.Reason = "";
  s.BytesIn = 9007199254740993u;  // 2^53 + 1: not a double
  s.BytesOut = 77;
  s.Transport = "tls <h2> & more";
  s.LeaseRef = "lease_0f1e2d";
  s.APIBase = "https://api.tamrel.app";
  return s;
}

}  // namespace tamrel::winclient::testsupport
