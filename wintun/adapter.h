// The client's Wintun adapter: opened by name under the product's pool, or
// created with the GUID derived from its name when it does not exist yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wintun/library.h"
#include "wintun/session.h"

namespace tamrel::wintun {

class Adapter {
 public:
  Adapter(AdapterHandle handle, std::uint64_t luid, std::string name);
  Adapter(Adapter&& other) noexcept;
  Adapter& operator=(Adapter&& other) noexcept;
  ~Adapter();

  std::uint64_t LUID() const { return luid_; }
  const std::string& Name() const { return name_; }

  // Starts the packet session; capacity 0 means defaultRingCapacity.
  base::Result<std::unique_ptr<Session>> StartSession(std::uint32_t capacity);

  // Releases the adapter handle; later calls do nothing.
  base::Error Close();

 private:
  std::atomic<AdapterHandle> handle_;
  std::uint64_t luid_;
  std::string name_;
};

// Validates name, opens the adapter of that name or creates it, and reads
// its LUID.
base::Result<Adapter> OpenAdapter(std::string_view name);

}  // namespace tamrel::wintun
