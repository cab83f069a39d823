// Client side of the RT driver link: CreateFileA / DeviceIoControl /
// CloseHandle over the driver's Unix sockets.
//
// One RtDevice is one open handle of a device. It may be used by any number
// of threads at once: each I/O control borrows a connection from a small
// pool (a device accepts several connections, all handles of the same
// device), so a thread blocked in a request never delays another thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rtlinkio {

struct IoResult {
  bool ok = false;          // the I/O control succeeded
  std::uint32_t returned = 0;  // output bytes written
  int fds[2] = {-1, -1};    // descriptors that came with the reply (caller owns them)
  int nfds = 0;
};

class RtDevice {
 public:
  // CreateFileA: connects once to check that the device is there. nullptr
  // when it cannot be opened.
  static std::shared_ptr<RtDevice> open(const std::string& path);
  ~RtDevice();
  RtDevice(const RtDevice&) = delete;
  RtDevice& operator=(const RtDevice&) = delete;

  // DeviceIoControl. attach_fd >= 0 rides with the request (flags bit 0).
  IoResult ioctl(std::uint32_t code, const void* in, std::uint32_t in_len, void* out,
                 std::uint32_t out_len, int attach_fd = -1);
  // Opens connections until n are idle, so that the threads that talk to
  // the driver at once never wait for a connect on their first request.
  void reserve(std::size_t n);
  // Convenience: the I/O control without buffers; true on success.
  bool simple(std::uint32_t code);

  const std::string& path() const { return path_; }

  // The driver went away: a connection ended or broke, or no new connection
  // could be made. Once set it stays set; the device is dead for good and a
  // new discovery opens a new one.
  bool lost() const { return lost_.load(std::memory_order_acquire); }
  // Looks at the idle connections without sending anything: an ended or
  // broken one marks the device lost. Cheap enough for a 20 ms timer.
  bool probe_lost();

  // The shared block mapped for this handle (set by the mapping layer).
  void set_shared_block(void* p, std::uint64_t size) {
    std::lock_guard<std::mutex> g(mu_);
    sb_addr_ = p;
    sb_size_ = size;
  }
  void* shared_block() {
    std::lock_guard<std::mutex> g(mu_);
    return sb_addr_;
  }
  // The length of the host-shared memory mapped for this handle (set by the
  // mapping layer), so that writes into it can be bounded.
  void set_host_shared_size(std::uint64_t size) {
    std::lock_guard<std::mutex> g(mu_);
    hs_size_ = size;
  }
  std::uint64_t host_shared_size() {
    std::lock_guard<std::mutex> g(mu_);
    return hs_size_;
  }

 private:
  explicit RtDevice(std::string path) : path_(std::move(path)) {}
  int borrow();
  void give_back(int fd);
  void mark_lost() { lost_.store(true, std::memory_order_release); }
  std::string path_;
  std::atomic<bool> lost_{false};
  std::mutex mu_;
  std::vector<int> idle_;
  void* sb_addr_ = nullptr;
  std::uint64_t sb_size_ = 0;
  std::uint64_t hs_size_ = 0;
};

// Enumerates the device interfaces of the RT driver: the entries of the class
// directory in ascending byte order of their names. A missing directory is
// an empty list (no driver installed); ok=false when it exists but cannot be
// read.
struct InterfaceList {
  bool ok = false;
  std::vector<std::string> paths;
};
InterfaceList enumerate_interfaces(const std::string& driver_dir);

// Maps a memory descriptor from the driver shared and read-write; at a fixed
// address when fixed != 0 (never replacing a mapping). nullptr on failure.
void* map_shared(int fd, std::uint64_t len, std::uintptr_t fixed);
// Mappings that live for one kernel run (host-shared memory, kernel and
// data windows): recorded so that the run's end can drop them, and a run
// can drop what an earlier one left before mapping at the same place.
void record_run_mapping(void* p, std::uint64_t len);
void drop_run_mappings_overlapping(std::uintptr_t at, std::uint64_t len);
// Unmaps every recorded run mapping; returns how many bytes went.
std::uint64_t drop_run_mappings();

}  // namespace rtlinkio
