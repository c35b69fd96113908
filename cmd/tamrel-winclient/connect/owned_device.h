// The innermost packet devices of a Windows session's data plane: the owned
// device over the adapter's packet session, which counts what the session
// moves for the diagnostic and closes it once, and the downlink observation
// that counts what the pump hands towards the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/error.h"
#include "cmd/tamrel-winclient/session/win_dataplane_counters.h"
#include "tun/device.h"

namespace tamrel::winclient {

class ownedWinDevice final : public tun::Device {
 public:
  // counts may be null: the diagnostic is off and nothing is counted.
  ownedWinDevice(std::shared_ptr<tun::Device> session, std::string name,
                 std::shared_ptr<winDataPlaneCounters> counts);

  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  std::string Name() const override { return name_; }
  // Closes the packet session on the first call; every call gives that
  // close's result.
  base::Error Close() override;

 private:
  const std::shared_ptr<tun::Device> session_;
  const std::string name_;
  const std::shared_ptr<winDataPlaneCounters> counts_;
  std::once_flag once_;
  base::Error err_;
  // Reads and writes that fail because the session is being closed are the
  // end of the run, not failures of the data plane.
  std::atomic<bool> closing_{false};
};

// What the bridge's pump may use of a device: every capability.
class winObservedPumpDevice : public tun::Device, public tun::BatchReader, public tun::StallTicker {};

// Forwards everything to the wrapped stack; its Write first counts the
// packet into unpackedBytes.
class winDownlinkObservation final : public winObservedPumpDevice {
 public:
  // Null unless wrapped offers the full set.
  static std::shared_ptr<winDownlinkObservation> Over(std::shared_ptr<tun::Device> wrapped,
                                                      std::shared_ptr<winDataPlaneCounters> counts);

  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override { return device_->Read(buffer); }
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  std::string Name() const override { return device_->Name(); }
  base::Error Close() override { return device_->Close(); }
  base::Error ReadBatch(tun::PacketBatch& batch, std::size_t max_count) override {
    return batch_->ReadBatch(batch, max_count);
  }
  std::int64_t LastTick() const override { return ticker_->LastTick(); }

 private:
  winDownlinkObservation(std::shared_ptr<tun::Device> device, tun::BatchReader& batch, tun::StallTicker& ticker,
                         std::shared_ptr<winDataPlaneCounters> counts)
      : device_(std::move(device)), batch_(&batch), ticker_(&ticker), counts_(std::move(counts)) {}

  const std::shared_ptr<tun::Device> device_;
  tun::BatchReader* const batch_;
  tun::StallTicker* const ticker_;
  const std::shared_ptr<winDataPlaneCounters> counts_;
};

}  // namespace tamrel::winclient
