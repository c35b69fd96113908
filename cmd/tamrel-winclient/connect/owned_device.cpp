/*
 * Passes reads and writes on to a wrapped device while adding bytes and failures to shared
 * counters, with one class at the adapter's packet session and the other around the stack handed
 * to the pump.
 */
#include "cmd/tamrel-winclient/connect/owned_device.h"

namespace tamrel::winclient {

ownedWinDevice::ownedWinDevice(std::shared_ptr<tun::Device> session, std::string name,
                               std::shared_ptr<winDataPlaneCounters> counts)
    : session_(std::move(session)), name_(std::move(name)), counts_(std::move(counts)) {}

base::Result<std::size_t> ownedWinDevice::Read(std::span<std::uint8_t> buffer) {
  base::Result<std::size_t> read = session_->Read(buffer);
  if (!counts_) return read;
  if (!read) {
    if (!closing_.load()) counts_->wintunReadFailures.fetch_add(1);
  } else if (*read > 0) {
    counts_->wintunReadBytes.fetch_add(*read);
  }
  return read;
}

base::Result<std::size_t> ownedWinDevice::Write(std::span<const std::uint8_t> packet) {
  base::Result<std::size_t> written = session_->Write(packet);
  if (!counts_) return written;
  // A short write counts as one failure and adds no bytes: 600 of a 1400-byte packet raises only
  // wintunWriteFailures.
  if (!written || *written < packet.size()) {
    if (!closing_.load()) counts_->wintunWriteFailures.fetch_add(1);
  } else if (*written > 0) {
    counts_->wintunWriteBytes.fetch_add(*written);
  }
  return written;
}

base::Error ownedWinDevice::Close() {
  std::call_once(once_, [this] {
    // Set before the session closes, so a Read or Write that this close makes fail already finds
    // the mark.
    closing_.store(true);
    err_ = session_->Close();
  });
  return err_;
}

std::shared_ptr<winDownlinkObservation> winDownlinkObservation::Over(std::shared_ptr<tun::Device> wrapped,
                                                                     std::shared_ptr<winDataPlaneCounters> counts) {
  // Both pointers point into the object wrapped owns; device_ holds that shared_ptr, which keeps
  // them valid.
  auto* batch = dynamic_cast<tun::BatchReader*>(wrapped.get());
  auto* ticker = dynamic_cast<tun::StallTicker*>(wrapped.get());
  if (batch == nullptr || ticker == nullptr || !counts) return nullptr;
  return std::shared_ptr<winDownlinkObservation>(
      new winDownlinkObservation(std::move(wrapped), *batch, *ticker, std::move(counts)));
}

base::Result<std::size_t> winDownlinkObservation::Write(std::span<const std::uint8_t> packet) {
  // Counted before the write, so a packet whose write then fails is included.
  counts_->unpackedBytes.fetch_add(packet.size());
  return device_->Write(packet);
}

}  // namespace tamrel::winclient
