#include "transport/pump.h"

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "transport/pump_watchdog.h"
#include "transport/transient_gate.h"

namespace tamrel::transport {

std::optional<base::Addr> ParseIPConfig(ConstBytes payload) {
  if (payload.size() != ipConfigMessageLen || payload[0] != ipConfigMessageType) return std::nullopt;
  return base::Addr::From4({payload[1], payload[2], payload[3], payload[4]});
}

namespace {

// What both directions share. Each direction holds its own reference, so the
// one still running after the pump returned never touches freed state.
struct PumpRun {
  PumpRun(std::shared_ptr<tun::Device> d, std::shared_ptr<Tunnel> t, RecoveryFunc r, PumpTiming timing)
      : device(std::move(d)), tunnel(std::move(t)), recovery(std::move(r)), timing(std::move(timing)) {}

  const std::shared_ptr<tun::Device> device;
  const std::shared_ptr<Tunnel> tunnel;
  const RecoveryFunc recovery;
  const PumpTiming timing;

  std::mutex mu;
  std::condition_variable ended;
  std::vector<base::Error> results;

  void Finish(std::string_view word, base::Error err) {
    if (IsPumpClosedError(err)) {
      base::Logf("tamrel/transport: 数据面泵 {} 已停止（设备/连接已关闭）", word);
    } else {
      base::Logf("tamrel/transport: 数据面泵 {} 退出：{}", word, err);
    }
    std::lock_guard lock(mu);
    results.push_back(std::move(err));
    ended.notify_all();
  }

  base::Error First() {
    std::unique_lock lock(mu);
    ended.wait(lock, [this] { return !results.empty(); });
    return results.front();
  }

  // Whether a failed tunnel send or read may be passed over. rebind_gen is
  // the tunnel's rebind count noted before the operation.
  bool ContinueAfter(const base::Error& err, std::uint64_t rebind_gen, transientGate& gate) const {
    bool rebound = tunnel->RebindGen() != rebind_gen;
    // The failure belongs to the connection a concurrent rebind replaced.
    if (rebound && recovery) return true;
    if (!rebound && gate.pass(err)) return true;
    if (!recovery) return false;
    return recovery(err);
  }

  void Account(std::span<const std::uint8_t> packet) {
    tunnel->auditSource(packet);
    tunnel->AddBytesOut(packet.size());
  }

  base::Error DeviceToTunnel() {
    transientGate send_gate(timing);
    if (auto* batches = dynamic_cast<tun::BatchReader*>(device.get())) {
      // One batch for the whole run: its memory is reused for every read.
      tun::PacketBatch batch;
      while (true) {
        base::Error read_err = batches->ReadBatch(batch, pumpBatchPackets);
        if (!batch.Empty()) {
          for (std::size_t i = 0; i < batch.Size(); ++i) Account(batch[i]);
          std::uint64_t rebind_gen = tunnel->RebindGen();
          if (base::Error err = tunnel->SendBatch(batch)) {
            if (!ContinueAfter(err, rebind_gen, send_gate)) return err;
          } else {
            send_gate.reset();
          }
        }
        // A failed read ends the direction once the packets it came with are sent.
        if (read_err) return read_err;
      }
    }
    std::vector<std::uint8_t> buffer(pumpPacketBufferSize);
    while (true) {
      auto n = device->Read(buffer);
      if (!n) return n.error();
      std::span<const std::uint8_t> packet(buffer.data(), *n);
      Account(packet);
      std::uint64_t rebind_gen = tunnel->RebindGen();
      if (base::Error err = tunnel->Send(packet)) {
        if (!ContinueAfter(err, rebind_gen, send_gate)) return err;
      } else {
        send_gate.reset();
      }
    }
  }

  base::Error TunnelToDevice() {
    transientGate read_gate(timing);
    transientGate write_gate(timing);
    std::vector<std::uint8_t> buffer(pumpPacketBufferSize);
    while (true) {
      std::uint64_t rebind_gen = tunnel->RebindGen();
      auto read = tunnel->ReadPayload(buffer);
      if (!read) {
        if (ContinueAfter(read.error(), rebind_gen, read_gate)) continue;
        return read.error();
      }
      read_gate.reset();
      const base::Bytes& payload = read->payload;
      // The owner took the configuration before the device was attached;
      // what the server repeats of it is no packet.
      if (payload.empty() || ParseIPConfig(payload).has_value()) continue;
      auto written = device->Write(payload);
      if (!written) {
        // Device failures are the device's business, never the carrier's.
        if (write_gate.pass(written.error())) continue;
        return written.error();
      }
      if (*written == payload.size()) tunnel->AddBytesIn(payload.size());
      write_gate.reset();
    }
  }
};

}  // namespace

void Pump::Join() {
  for (std::jthread& direction : directions_) {
    if (direction.joinable()) direction.join();
  }
}

base::Error Pump::PumpWithRecovery(std::shared_ptr<tun::Device> device, std::shared_ptr<Tunnel> tunnel,
                                   RecoveryFunc recovery) {
  Join();
  auto run = std::make_shared<PumpRun>(std::move(device), std::move(tunnel), std::move(recovery), timing_);
  PumpWatchdog watchdog = startPumpWatchdogWith(run->device, run->timing.stallTimeout,
                                                run->timing.stallCheckInterval, *run->timing.clock);
  directions_[0] = std::jthread([run] { run->Finish("tun->wire", run->DeviceToTunnel()); });
  directions_[1] = std::jthread([run] { run->Finish("wire->tun", run->TunnelToDevice()); });
  base::Error first = run->First();
  watchdog.Stop();
  base::Logf("tamrel/transport: 泵收尾统计 tun->wire={}B wire->tun={}B", run->tunnel->BytesOut(),
             run->tunnel->BytesIn());
  return first;
}

}  // namespace tamrel::transport
