// The packet pump: moves IP packets from the device into the tunnel and
// payloads from the tunnel onto the device until one direction fails. Short
// bursts of transient network errors are ridden out, other carrier failures
// go to the owner's recovery function (which redials and rebinds), failures
// of a connection that was just replaced are ignored, and a device that stops
// ticking is closed.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/error.h"
#include "base/netip.h"
#include "transport/conn/conn.h"
#include "transport/pump_errors.h"
#include "transport/pump_timing.h"
#include "transport/tunnel.h"
#include "tun/device.h"

namespace tamrel::transport {

// The server's IP configuration message: its type byte, then the four bytes
// of the virtual IPv4 address it assigns.
inline constexpr std::uint8_t ipConfigMessageType = 0x01;
inline constexpr std::size_t ipConfigMessageLen = 5;

// The virtual IP when payload is an IP configuration message; none for an
// echo, an IP packet or anything else. The server repeats the message now
// and then, so the pump keeps it off the device.
std::optional<base::Addr> ParseIPConfig(ConstBytes payload);

// Called on the failing direction's thread (both may call at once) with a
// carrier failure; gives whether the pump may carry on.
using RecoveryFunc = std::function<bool(const base::Error&)>;

class Pump {
 public:
  explicit Pump(PumpTiming timing = {}) : timing_(std::move(timing)) {}
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;
  // Joins both directions (see Join).
  ~Pump() { Join(); }

  // Runs both directions and the stall watchdog until the first direction
  // ends, and gives that direction's error (never empty). The other direction
  // keeps running on its own shares of device and tunnel until its own read or
  // write fails; the owner ends it by closing the device and the tunnel's
  // connection. A second run first joins the previous one.
  base::Error PumpWithRecovery(std::shared_ptr<tun::Device> device, std::shared_ptr<Tunnel> tunnel,
                               RecoveryFunc recovery = {});

  // Waits for the direction still running after PumpWithRecovery returned.
  // Only returns once the owner has closed the device and the connection.
  void Join();

 private:
  PumpTiming timing_;
  std::array<std::jthread, 2> directions_;
};

}  // namespace tamrel::transport
