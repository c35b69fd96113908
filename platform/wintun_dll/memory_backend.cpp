#include "platform/wintun_dll/memory_backend.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <unordered_map>

#include "platform/kernel32.h"

namespace tamrel::platform::wintun_standin {

// One adapter's state, shared by its handles, its session and the control
// interface.
struct MemoryDevice {
  MemoryDevice(std::string adapter_name, std::uint64_t id)
      : name(std::move(adapter_name)), luid(id), readable(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~MemoryDevice() { close(readable); }

  // Keeps the read-wait descriptor readable exactly while a receive would
  // not give ERROR_NO_MORE_ITEMS.
  void UpdateReadableLocked() {
    std::uint64_t count = 0;
    if (removed || !inbound.empty()) {
      if (!signalled) {
        count = 1;
        signalled = write(readable, &count, sizeof count) == sizeof count;
      }
    } else if (signalled) {
      signalled = !(read(readable, &count, sizeof count) == sizeof count);
    }
  }

  const std::string name;
  const std::uint64_t luid;
  const int readable;

  std::mutex mu;
  bool removed = false;
  bool signalled = false;
  bool session_active = false;
  DWORD capacity = 0;
  std::deque<std::vector<BYTE>> inbound;
  std::unordered_map<const BYTE*, std::vector<BYTE>> received;
  std::unordered_map<const BYTE*, std::vector<BYTE>> allocated;
  std::vector<std::vector<BYTE>> sent;
  // Ring space held by allocated and sent packets not yet taken by the host.
  std::size_t ring_used = 0;
};

namespace {

class MemorySession : public SessionObject {
 public:
  MemorySession(std::shared_ptr<MemoryDevice> device, HANDLE read_wait)
      : device_(std::move(device)), readWait_(read_wait) {}
  ~MemorySession() override {
    FreeDescriptorWaitHandle(readWait_);
    std::lock_guard lock(device_->mu);
    device_->session_active = false;
    device_->received.clear();
    for (const auto& [data, packet] : device_->allocated) device_->ring_used -= packet.size();
    device_->allocated.clear();
  }

  HANDLE ReadWaitEvent() override { return readWait_; }

  BYTE* Receive(DWORD* size) override {
    std::lock_guard lock(device_->mu);
    if (device_->removed) return FailWith<BYTE>(ERROR_HANDLE_EOF);
    if (device_->inbound.empty()) return FailWith<BYTE>(ERROR_NO_MORE_ITEMS);
    std::vector<BYTE> packet = std::move(device_->inbound.front());
    device_->inbound.pop_front();
    device_->UpdateReadableLocked();
    BYTE* data = packet.data();
    *size = static_cast<DWORD>(packet.size());
    device_->received.emplace(data, std::move(packet));
    return data;
  }

  void ReleaseReceived(const BYTE* packet) override {
    std::lock_guard lock(device_->mu);
    device_->received.erase(packet);
  }

  BYTE* AllocateSend(DWORD size) override {
    std::lock_guard lock(device_->mu);
    if (device_->removed) return FailWith<BYTE>(ERROR_HANDLE_EOF);
    if (size == 0 || size > kMaxPacketSize) return FailWith<BYTE>(ERROR_INVALID_PARAMETER);
    if (device_->ring_used + size > device_->capacity) return FailWith<BYTE>(ERROR_BUFFER_OVERFLOW);
    std::vector<BYTE> packet(size);
    BYTE* data = packet.data();
    device_->allocated.emplace(data, std::move(packet));
    device_->ring_used += size;
    return data;
  }

  void Send(const BYTE* packet) override {
    std::lock_guard lock(device_->mu);
    auto it = device_->allocated.find(packet);
    if (it == device_->allocated.end()) return;
    device_->sent.push_back(std::move(it->second));
    device_->allocated.erase(it);
  }

 private:
  const std::shared_ptr<MemoryDevice> device_;
  const HANDLE readWait_;
};

class MemoryAdapter : public AdapterObject {
 public:
  MemoryAdapter(std::shared_ptr<MemoryDevice> device, MemoryBackend& backend)
      : device_(std::move(device)), backend_(backend) {}

  std::uint64_t Luid() const override { return device_->luid; }

  SessionObject* StartSession(DWORD capacity) override {
    if (DWORD fault = backend_.StartSessionFault(); fault != 0) return FailWith<SessionObject>(fault);
    if (!ValidRingCapacity(capacity)) return FailWith<SessionObject>(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(device_->mu);
    if (device_->removed) return FailWith<SessionObject>(ERROR_FILE_NOT_FOUND);
    if (device_->session_active) return FailWith<SessionObject>(ERROR_BUSY);
    HANDLE read_wait = NewDescriptorWaitHandle(device_->readable);
    if (read_wait == nullptr) return nullptr;
    device_->session_active = true;
    device_->capacity = capacity;
    return new MemorySession(device_, read_wait);
  }

 private:
  const std::shared_ptr<MemoryDevice> device_;
  MemoryBackend& backend_;
};

}  // namespace

AdapterObject* MemoryBackend::Open(const std::string& /*pool*/, const std::string& name) {
  std::lock_guard lock(mu_);
  if (faults_.openError != 0) return FailWith<AdapterObject>(faults_.openError);
  auto it = devices_.find(name);
  if (it == devices_.end()) return FailWith<AdapterObject>(ERROR_FILE_NOT_FOUND);
  return new MemoryAdapter(it->second, *this);
}

AdapterObject* MemoryBackend::Create(const std::string& /*pool*/, const std::string& name,
                                     const GUID& /*requested_guid*/, BOOL* reboot_required) {
  std::lock_guard lock(mu_);
  if (faults_.createNeedsReboot) {
    if (reboot_required != nullptr) *reboot_required = TRUE;
    return FailWith<AdapterObject>(ERROR_SUCCESS_REBOOT_REQUIRED);
  }
  if (faults_.createError != 0) return FailWith<AdapterObject>(faults_.createError);
  if (devices_.contains(name)) return FailWith<AdapterObject>(ERROR_ALREADY_EXISTS);
  return new MemoryAdapter(AddLocked(name), *this);
}

void MemoryBackend::Reset() {
  std::lock_guard lock(mu_);
  faults_ = Faults{};
  devices_.clear();
}

DWORD MemoryBackend::StartSessionFault() {
  std::lock_guard lock(mu_);
  return faults_.startSessionError;
}

void MemoryBackend::SetFaults(const Faults& faults) {
  std::lock_guard lock(mu_);
  faults_ = faults;
}

std::uint64_t MemoryBackend::AddAdapter(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(name);
  return it != devices_.end() ? it->second->luid : AddLocked(name)->luid;
}

std::shared_ptr<MemoryDevice> MemoryBackend::AddLocked(const std::string& name) {
  auto device = std::make_shared<MemoryDevice>(name, nextLuid_++);
  devices_[name] = device;
  return device;
}

bool MemoryBackend::RemoveAdapter(const std::string& name) {
  std::shared_ptr<MemoryDevice> device;
  {
    std::lock_guard lock(mu_);
    auto it = devices_.find(name);
    if (it == devices_.end()) return false;
    device = it->second;
    devices_.erase(it);
  }
  std::lock_guard lock(device->mu);
  device->removed = true;
  device->UpdateReadableLocked();
  return true;
}

std::shared_ptr<MemoryDevice> MemoryBackend::Find(std::uint64_t luid) {
  std::lock_guard lock(mu_);
  for (const auto& [name, device] : devices_) {
    if (device->luid == luid) return device;
  }
  return nullptr;
}

bool MemoryBackend::Deliver(std::uint64_t luid, std::vector<std::uint8_t> packet) {
  auto device = Find(luid);
  if (!device) return false;
  std::lock_guard lock(device->mu);
  device->inbound.push_back(std::move(packet));
  device->UpdateReadableLocked();
  return true;
}

std::vector<std::vector<std::uint8_t>> MemoryBackend::TakeSent(std::uint64_t luid) {
  auto device = Find(luid);
  if (!device) return {};
  std::lock_guard lock(device->mu);
  std::vector<std::vector<std::uint8_t>> sent = std::move(device->sent);
  device->sent.clear();
  for (const auto& packet : sent) device->ring_used -= packet.size();
  return sent;
}

}  // namespace tamrel::platform::wintun_standin
