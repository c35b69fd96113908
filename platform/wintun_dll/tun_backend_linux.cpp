#include "platform/wintun_dll/tun_backend.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/kernel32.h"
#include "platform/wintun_dll/device_alias.h"
#include "platform/wintun_dll/host_registration.h"
#include "platform/wintun_dll/interface_name.h"

namespace tamrel::platform::wintun_standin {

namespace {

constexpr const char* kTunDevicePath = "/dev/net/tun";

DWORD FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case EBUSY: return ERROR_BUSY;
    case ENOMEM:
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Fixed-size packet buffers handed out by value of their address and taken
// back by the same address.
class BufferPool {
 public:
  BYTE* Take() {
    if (free_.empty()) {
      owned_.push_back(std::make_unique<BYTE[]>(kMaxPacketSize));
      return owned_.back().get();
    }
    BYTE* buffer = free_.back();
    free_.pop_back();
    return buffer;
  }
  void Give(BYTE* buffer) { free_.push_back(buffer); }

 private:
  std::vector<std::unique_ptr<BYTE[]>> owned_;
  std::vector<BYTE*> free_;
};

// The driver keeps what the system sends until the program takes it in a
// ring of the session's capacity. The TUN device's own queue stands for that
// ring: as many full-size packets as the ring holds, each behind its 4-byte
// header, instead of the kernel's default of 500, which a ring of megabytes
// never runs short at.
constexpr DWORD kRingSlotBytes = 1504;

void SizeQueueToRing(std::uint64_t index, DWORD capacity) {
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(static_cast<unsigned>(index), name) == nullptr) return;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return;
  ifreq request{};
  std::memcpy(request.ifr_name, name, sizeof name);
  request.ifr_qlen = static_cast<int>(capacity / kRingSlotBytes);
  // A queue left at the kernel's length still carries every packet the
  // program keeps up with.
  ioctl(sock, SIOCSIFTXQLEN, &request);
  close(sock);
}

}  // namespace

struct TunDevice {
  explicit TunDevice(int descriptor, std::uint64_t index) : fd(descriptor), luid(index) {}
  ~TunDevice() {
    // Closing the last handle of an adapter this process created removes
    // the adapter, as the driver does; one only opened stays.
    if (created) ioctl(fd, TUNSETPERSIST, 0);
    close(fd);
    // The last handle is gone: to the host the adapter is closed for good.
    if (registered) base::IgnoreError(UnregisterAdapter(luid), "a close has no caller to report to");
  }
  const int fd;
  const std::uint64_t luid;
  bool registered = false;
  bool created = false;
  std::atomic<bool> session_active{false};
};

namespace {

class TunSession : public SessionObject {
 public:
  TunSession(std::shared_ptr<TunDevice> device, DWORD capacity, HANDLE read_wait)
      : device_(std::move(device)), capacity_(capacity), readWait_(read_wait) {}
  ~TunSession() override {
    FreeDescriptorWaitHandle(readWait_);
    device_->session_active = false;
  }

  HANDLE ReadWaitEvent() override { return readWait_; }

  BYTE* Receive(DWORD* size) override {
    std::lock_guard lock(receiveMu_);
    if (gone_) return FailWith<BYTE>(ERROR_HANDLE_EOF);
    BYTE* buffer = receivePool_.Take();
    ssize_t n = read(device_->fd, buffer, kMaxPacketSize);
    if (n > 0) {
      *size = static_cast<DWORD>(n);
      return buffer;
    }
    int err = errno;
    receivePool_.Give(buffer);
    if (n == 0 || err == EAGAIN || err == EINTR) return FailWith<BYTE>(ERROR_NO_MORE_ITEMS);
    // The device went away under the session (EBADFD, EIO): the adapter is
    // terminating.
    gone_ = true;
    return FailWith<BYTE>(ERROR_HANDLE_EOF);
  }

  void ReleaseReceived(const BYTE* packet) override {
    std::lock_guard lock(receiveMu_);
    receivePool_.Give(const_cast<BYTE*>(packet));
  }

  BYTE* AllocateSend(DWORD size) override {
    std::lock_guard lock(sendMu_);
    if (sendGone_) return FailWith<BYTE>(ERROR_HANDLE_EOF);
    if (size == 0 || size > kMaxPacketSize) return FailWith<BYTE>(ERROR_INVALID_PARAMETER);
    if (pendingBytes_ + size > capacity_) return FailWith<BYTE>(ERROR_BUFFER_OVERFLOW);
    BYTE* buffer = sendPool_.Take();
    pending_[buffer] = size;
    pendingBytes_ += size;
    return buffer;
  }

  void Send(const BYTE* packet) override {
    std::lock_guard lock(sendMu_);
    auto it = pending_.find(packet);
    if (it == pending_.end()) return;
    DWORD size = it->second;
    pending_.erase(it);
    pendingBytes_ -= size;
    // A packet the host cannot take is lost, as the driver drops it (EIO
    // while the interface is down, EINVAL for a malformed packet, ENOBUFS);
    // only a device that is gone (EBADFD) ends the session's sending.
    if (write(device_->fd, packet, size) < 0 && errno == EBADFD) sendGone_ = true;
    sendPool_.Give(const_cast<BYTE*>(packet));
  }

 private:
  const std::shared_ptr<TunDevice> device_;
  const DWORD capacity_;
  const HANDLE readWait_;

  std::mutex receiveMu_;
  BufferPool receivePool_;
  bool gone_ = false;

  std::mutex sendMu_;
  BufferPool sendPool_;
  std::unordered_map<const BYTE*, DWORD> pending_;
  DWORD pendingBytes_ = 0;
  bool sendGone_ = false;
};

class TunAdapter : public AdapterObject {
 public:
  explicit TunAdapter(std::shared_ptr<TunDevice> device) : device_(std::move(device)) {}

  std::uint64_t Luid() const override { return device_->luid; }
  void markCreated() { device_->created = true; }

  SessionObject* StartSession(DWORD capacity) override {
    if (!ValidRingCapacity(capacity)) return FailWith<SessionObject>(ERROR_INVALID_PARAMETER);
    if (device_->session_active.exchange(true)) return FailWith<SessionObject>(ERROR_BUSY);
    int flags = fcntl(device_->fd, F_GETFL);
    if (flags < 0 || fcntl(device_->fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      device_->session_active = false;
      return FailWith<SessionObject>(FromErrno(errno));
    }
    HANDLE read_wait = NewDescriptorWaitHandle(device_->fd);
    if (read_wait == nullptr) {
      device_->session_active = false;
      return nullptr;
    }
    SizeQueueToRing(device_->luid, capacity);
    return new TunSession(device_, capacity, read_wait);
  }

 private:
  const std::shared_ptr<TunDevice> device_;
};

// Opens /dev/net/tun and attaches it to the named device, creating the
// device when it does not exist yet.
int AttachDescriptor(const std::string& interface_name) {
  int fd = open(kTunDevicePath, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, interface_name.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Sets the device up, as the host's record of it says "Connected".
bool BringUp(const std::string& interface_name) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, interface_name.c_str(), IFNAMSIZ - 1);
  bool up = ioctl(sock, SIOCGIFFLAGS, &request) == 0;
  if (up && (request.ifr_flags & IFF_UP) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ioctl(sock, SIOCSIFFLAGS, &request) == 0;
  }
  const int err = errno;
  close(sock);
  errno = err;
  return up;
}

}  // namespace

AdapterObject* TunBackend::Attach(const std::string& name, const std::string& interface_name,
                                  const std::optional<std::string>& guid) {
  int fd = AttachDescriptor(interface_name);
  if (fd < 0) {
    // An existing interface that is not a TUN device is not an adapter.
    return FailWith<AdapterObject>(errno == EINVAL ? ERROR_FILE_NOT_FOUND : FromErrno(errno));
  }
  unsigned index = if_nametoindex(interface_name.c_str());
  if (index == 0) {
    close(fd);
    return FailWith<AdapterObject>(ERROR_FILE_NOT_FOUND);
  }
  auto device = std::make_shared<TunDevice>(fd, index);
  if (HostConfigured()) {
    // An adapter the host does not list would leave the system code unable
    // to configure it, so an unrecorded one is a failed open.
    if (RegisterAdapter({.luid = index, .index = index, .name = name, .linuxName = interface_name, .guid = guid})) {
      return FailWith<AdapterObject>(ERROR_GEN_FAILURE);
    }
    device->registered = true;
    // Routes the host makes on the adapter go into the real table, which
    // takes none through a device that is down.
    if (!BringUp(interface_name)) return FailWith<AdapterObject>(FromErrno(errno));
  }
  {
    std::lock_guard lock(mu_);
    std::erase_if(open_, [](const auto& entry) { return entry.second.expired(); });
    open_[index] = device;
  }
  return new TunAdapter(std::move(device));
}

AdapterObject* TunBackend::Open(const std::string& /*pool*/, const std::string& name) {
  std::string interface_name = InterfaceNameFor(name);
  const unsigned index = if_nametoindex(interface_name.c_str());
  if (index == 0) return FailWith<AdapterObject>(ERROR_FILE_NOT_FOUND);
  return Attach(name, interface_name, DeviceAlias(index));
}

AdapterObject* TunBackend::Create(const std::string& /*pool*/, const std::string& name, const GUID& requested_guid,
                                  BOOL* /*reboot_required*/) {
  std::string interface_name = InterfaceNameFor(name);
  if (if_nametoindex(interface_name.c_str()) != 0) return FailWith<AdapterObject>(ERROR_ALREADY_EXISTS);
  const std::string guid = WindowsGUIDText(requested_guid);
  AdapterObject* adapter = Attach(name, interface_name, guid);
  if (adapter == nullptr) return nullptr;
  // Without the alias a later open shows a GUID derived from the name
  // instead; the adapter itself works either way.
  SetDeviceAlias(static_cast<unsigned>(adapter->Luid()), guid);
  // Persistent, so the adapter outlives a program that ends without closing
  // it (a crash), while an orderly close of its last handle removes it.
  if (ioctl(Descriptor(adapter->Luid()), TUNSETPERSIST, 1) < 0) {
    DWORD code = FromErrno(errno);
    delete adapter;
    return FailWith<AdapterObject>(code);
  }
  static_cast<TunAdapter*>(adapter)->markCreated();
  return adapter;
}

bool TunBackend::DriverPresent() { return access(kTunDevicePath, F_OK) == 0; }

int TunBackend::Descriptor(std::uint64_t luid) {
  std::lock_guard lock(mu_);
  auto it = open_.find(luid);
  if (it == open_.end()) return -1;
  auto device = it->second.lock();
  return device ? device->fd : -1;
}

}  // namespace tamrel::platform::wintun_standin

