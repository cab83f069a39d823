// One host per RT device: a lock keyed by the device itself, so that two
// hosts with different homes or runtime directories still exclude each
// other. It is a socket bound to an abstract name made from the device
// (released by the kernel when the holder ends, however it ends).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class DeviceLock {
 public:
  DeviceLock() = default;
  ~DeviceLock() { release(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Takes the lock of the device with this path and identity (idempotent
  // for the same device). false when another process holds it.
  bool acquire(const std::string& device_path, std::uint64_t identity);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string key_;
};

}  // namespace platform
