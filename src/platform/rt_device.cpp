#include "platform/rt_device.hpp"

#include <poll.h>

#include <dirent.h>
#include <sys/mman.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/socket_io.hpp"

namespace rtproto {

std::string driver_dir() {
  const char* e = std::getenv("RT_DRIVER_DIR");
  return (e && *e) ? std::string(e) : std::string(kDefaultDriverDir);
}

std::string class_dir(const std::string& dir) { return dir + "/" + kInterfaceClass; }

const char* code_name(std::uint32_t code) {
  switch (code) {
    case IOCTL_RT_SERVICES_READY: return "IOCTL_RT_SERVICES_READY";
    case IOCTL_RT_START_KERNEL: return "IOCTL_RT_START_KERNEL";
    case IOCTL_RT_STOP_KERNEL: return "IOCTL_RT_STOP_KERNEL";
    case IOCTL_RT_MAP_SHARED_BLOCK: return "IOCTL_RT_MAP_SHARED_BLOCK";
    case IOCTL_RT_MAP_HOST_SHARED: return "IOCTL_RT_MAP_HOST_SHARED";
    case IOCTL_RT_NOTIFY: return "IOCTL_RT_NOTIFY";
    case IOCTL_RT_TEST: return "IOCTL_RT_TEST";
    case IOCTL_RT_GET_IDENTITY: return "IOCTL_RT_GET_IDENTITY";
    case IOCTL_RT_GET_ADAPTER: return "IOCTL_RT_GET_ADAPTER";
    case IOCTL_RT_LOAD_BOOT_IMAGE: return "IOCTL_RT_LOAD_BOOT_IMAGE";
    case IOCTL_RT_MAP_KERNEL_WINDOW: return "IOCTL_RT_MAP_KERNEL_WINDOW";
    case IOCTL_RT_WAIT_VISION: return "IOCTL_RT_WAIT_VISION";
    case IOCTL_RT_WAIT_RING: return "IOCTL_RT_WAIT_RING";
    default: return nullptr;
  }
}

}  // namespace rtproto

namespace rtlinkio {

namespace {

int connect_to(const std::string& path) {
  sockaddr_un a{};
  if (path.size() >= sizeof(a.sun_path)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}



}  // namespace

std::shared_ptr<RtDevice> RtDevice::open(const std::string& path) {
  int fd = connect_to(path);
  if (fd < 0) return nullptr;
  std::shared_ptr<RtDevice> d(new RtDevice(path));
  d->idle_.push_back(fd);
  return d;
}

RtDevice::~RtDevice() {
  for (int fd : idle_) ::close(fd);
}

int RtDevice::borrow() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!idle_.empty()) {
      int fd = idle_.back();
      idle_.pop_back();
      return fd;
    }
  }
  int fd = connect_to(path_);
  if (fd < 0) mark_lost();
  return fd;
}

void RtDevice::reserve(std::size_t n) {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (idle_.size() >= n) return;
    }
    int fd = connect_to(path_);
    if (fd < 0) return;
    give_back(fd);
  }
}

bool RtDevice::probe_lost() {
  if (lost()) return true;
  std::lock_guard<std::mutex> g(mu_);
  for (int fd : idle_) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // An idle connection has nothing to read: readable means ended or broken.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
      mark_lost();
      return true;
    }
  }
  return false;
}

void RtDevice::give_back(int fd) {
  std::lock_guard<std::mutex> g(mu_);
  idle_.push_back(fd);
}

IoResult RtDevice::ioctl(std::uint32_t code, const void* in, std::uint32_t in_len, void* out,
                         std::uint32_t out_len, int attach_fd) {
  IoResult res;
  int fd = borrow();
  if (fd < 0) return res;
  std::uint8_t hdr[rtproto::kRequestHeaderSize];
  le::put32(hdr + 0, code);
  le::put32(hdr + 4, in_len);
  le::put32(hdr + 8, out_len);
  le::put32(hdr + 12, attach_fd >= 0 ? rtproto::kFlagFdAttached : 0);

  bool ok = platform::send_with_fds(fd, hdr, sizeof(hdr), &attach_fd, attach_fd >= 0 ? 1 : 0);
  if (ok && in_len) ok = platform::send_all(fd, in, in_len);

  std::uint8_t rep[rtproto::kReplyHeaderSize];
  if (ok) ok = platform::recv_with_fds(fd, rep, sizeof(rep), res.fds, 2, &res.nfds);
  if (ok) {
    std::int32_t result = le::i32(rep);
    std::uint32_t n = le::u32(rep + 4);
    if (n > out_len) {
      ok = false;  // a driver that answers more than was asked for is broken
    } else if (n) {
      ok = platform::recv_all(fd, out, n);
    }
    if (ok) {
      res.ok = result == 0;
      res.returned = n;
    }
  }
  if (ok) {
    give_back(fd);
  } else {
    // A transport failure (not a failure result): the driver is gone.
    mark_lost();
    ::close(fd);
    for (int k = 0; k < res.nfds; ++k) ::close(res.fds[k]);
    res = IoResult{};
  }
  return res;
}

bool RtDevice::simple(std::uint32_t code) { return ioctl(code, nullptr, 0, nullptr, 0).ok; }

namespace {
std::mutex g_map_mu;
std::vector<std::pair<std::uintptr_t, std::size_t>> g_run_maps;
}  // namespace

void* map_shared(int fd, std::uint64_t len, std::uintptr_t fixed) {
  if (len == 0 || len > (1ull << 40)) return nullptr;
  int flags = MAP_SHARED | MAP_NORESERVE;
  if (fixed) flags |= MAP_FIXED_NOREPLACE;
  void* p = ::mmap(reinterpret_cast<void*>(fixed), len, PROT_READ | PROT_WRITE, flags, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  if (fixed && reinterpret_cast<std::uintptr_t>(p) != fixed) {  // a kernel that ignores NOREPLACE
    ::munmap(p, len);
    return nullptr;
  }
  return p;
}

void record_run_mapping(void* p, std::uint64_t len) {
  std::lock_guard<std::mutex> g(g_map_mu);
  g_run_maps.emplace_back(reinterpret_cast<std::uintptr_t>(p), len);
}

void drop_run_mappings_overlapping(std::uintptr_t at, std::uint64_t len) {
  std::lock_guard<std::mutex> g(g_map_mu);
  for (auto it = g_run_maps.begin(); it != g_run_maps.end();) {
    if (it->first < at + len && at < it->first + it->second) {
      ::munmap(reinterpret_cast<void*>(it->first), it->second);
      it = g_run_maps.erase(it);
    } else {
      ++it;
    }
  }
}

std::uint64_t drop_run_mappings() {
  std::lock_guard<std::mutex> g(g_map_mu);
  std::uint64_t bytes = 0;
  for (const auto& [at, len] : g_run_maps) {
    ::munmap(reinterpret_cast<void*>(at), len);
    bytes += len;
  }
  g_run_maps.clear();
  return bytes;
}

InterfaceList enumerate_interfaces(const std::string& dir) {
  InterfaceList out;
  std::string cls = rtproto::class_dir(dir);
  DIR* d = ::opendir(cls.c_str());
  if (!d) {
    out.ok = (errno == ENOENT || errno == ENOTDIR);
    return out;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string p = cls + "/" + e->d_name;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());  // byte order
  for (auto& n : names) out.paths.push_back(cls + "/" + n);
  out.ok = true;
  return out;
}

}  // namespace rtlinkio
