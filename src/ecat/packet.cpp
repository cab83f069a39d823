/*
 * Loads the packet capture library at run time and uses it to capture and send raw Ethernet
 * frames. PacketLibrary::load() fills a table of function pointers, and PacketAdapter makes its
 * capture calls through that table, so the library must stay loaded while an adapter is open.
 * PacketAdapter::open() configures and activates a capture in a fixed order, undoing everything on
 * failure. After that, dispatch() passes waiting frames to the caller's function through a small
 * trampoline. Nothing here locks; callers keep the calls on one adapter apart.
 */
#include "ecat/packet.hpp"

#include <dlfcn.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace ecat {

namespace {

// libpcap's shared-object names, newest Debian name first.
constexpr const char* kLibraryNames[] = {"libpcap.so.0.8", "libpcap.so.1", "libpcap.so"};

}  // namespace

std::string packet_library_from_environment() {
  const char* v = std::getenv("RTHOST_PACKET_LIBRARY");
  return v ? v : "";
}

bool PacketLibrary::load(const std::string& file) {
  // A loaded library is kept even if another file is named; unload() must come first to change it.
  if (handle_) return true;
  error_.clear();
  if (!file.empty()) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a first call in the middle of
    // operation.
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    for (const char* n : kLibraryNames)
      if ((handle_ = ::dlopen(n, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  }
  if (!handle_) {
    // dlerror() describes the most recent failure, so after trying the built-in names it speaks of
    // the last one.
    const char* e = ::dlerror();
    error_ = e ? e : "the packet capture library cannot be loaded";
    return false;
  }
  bool all = true;
// Each step looks up the symbol spelled like the member and casts it to that member's type. The
// first missing name clears the flag, so the later lookups are skipped and the error names that
// one.
#define RTHOST_PACKET_RESOLVE(name)                                              \
  if (all) {                                                                     \
    name = reinterpret_cast<decltype(name)>(::dlsym(handle_, #name));            \
    if (!name) {                                                                 \
      all = false;                                                               \
      error_ = "the packet capture library has no entry point " #name;           \
    }                                                                            \
  }
  RTHOST_PACKET_ENTRY_POINTS(RTHOST_PACKET_RESOLVE)
#undef RTHOST_PACKET_RESOLVE
  if (!all) {
    std::string why = error_;
    unload();
    error_ = why;
    return false;
  }
  return true;
}

void PacketLibrary::clear() {
#define RTHOST_PACKET_CLEAR(name) name = nullptr;
  RTHOST_PACKET_ENTRY_POINTS(RTHOST_PACKET_CLEAR)
#undef RTHOST_PACKET_CLEAR
}

void PacketLibrary::unload() {
  // The pointers lead into the library's code and must not outlive the handle. Repeating the call
  // is harmless, as the handle is null by then.
  clear();
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

std::optional<std::vector<std::string>> adapter_names(const PacketLibrary& lib, std::string* error) {
  if (!lib.loaded()) return std::nullopt;
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (lib.pcap_findalldevs(&all, err) != 0) {
    if (error) *error = err;
    return std::nullopt;
  }
  std::vector<std::string> names;
  // The names are copied into strings because the list that holds them is freed right after.
  for (pcap_if_t* d = all; d; d = d->next)
    if (d->name) names.emplace_back(d->name);
  lib.pcap_freealldevs(all);
  return names;
}

std::optional<std::array<std::uint8_t, 6>> hardware_address(const std::string& interface_name) {
  if (interface_name.empty() || interface_name.size() >= IFNAMSIZ) return std::nullopt;
  // The socket carries no traffic; it only gives the ioctl a descriptor to work on.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  ifreq r{};
  std::memcpy(r.ifr_name, interface_name.data(), interface_name.size());
  int rc = ::ioctl(s, SIOCGIFHWADDR, &r);
  ::close(s);
  // The family check turns away interfaces such as loopback, whose address is not an Ethernet one.
  if (rc != 0 || r.ifr_hwaddr.sa_family != ARPHRD_ETHER) return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  std::memcpy(mac.data(), r.ifr_hwaddr.sa_data, mac.size());
  return mac;
}

bool PacketAdapter::open(const std::string& name, std::string* why) {
  close();
  // Takes the text by value: a pcap_geterr() message lives in the handle, so it must be copied
  // before close() frees that handle.
  auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    close();
    return false;
  };
  char err[PCAP_ERRBUF_SIZE] = {};
  p_ = lib_.pcap_create(name.c_str(), err);
  if (!p_) return fail(err);
  // These four settings take effect only between pcap_create() and pcap_activate(). Their results
  // are not checked.
  lib_.pcap_set_snaplen(p_, kCaptureSnapLength);
  lib_.pcap_set_promisc(p_, 1);
  lib_.pcap_set_immediate_mode(p_, 1);
  lib_.pcap_set_buffer_size(p_, kCaptureBufferBytes);
  int rc = lib_.pcap_activate(p_);
  // Positive results are warnings, with the capture active all the same; only negative ones are
  // errors.
  if (rc < 0) return fail(lib_.pcap_geterr(p_));
  if (lib_.pcap_datalink(p_) != DLT_EN10MB) return fail("not an Ethernet adapter");
  auto mac = hardware_address(name);
  if (!mac) return fail("no Ethernet hardware address");
  mac_ = *mac;
  // The host's own frames are outgoing; only incoming ones are captured.
  if (lib_.pcap_setdirection(p_, PCAP_D_IN) != 0) return fail(lib_.pcap_geterr(p_));
  if (lib_.pcap_setnonblock(p_, 1, err) != 0) return fail(err);
  fd_ = lib_.pcap_get_selectable_fd(p_);
  if (fd_ < 0) return fail("no read event");
  bpf_program prog{};
  filtered_ = false;
  // A filter that cannot be compiled or set does not fail the open; filtered_ then stays false.
  // The compiled program can be freed once it has been set.
  if (lib_.pcap_compile(p_, &prog, kEthercatFilter, 1, PCAP_NETMASK_UNKNOWN) == 0) {
    filtered_ = lib_.pcap_setfilter(p_, &prog) == 0;
    lib_.pcap_freecode(&prog);
  }
  return true;
}

// May be called repeatedly, and on an adapter that was never opened. mac_ keeps its last value.
void PacketAdapter::close() {
  if (p_) lib_.pcap_close(p_);
  p_ = nullptr;
  fd_ = -1;
  filtered_ = false;
}

namespace {

// Carries the caller's function and argument through libpcap's single user pointer.
struct Trampoline {
  PacketAdapter::FrameFn fn;
  void* user;
};

void on_packet(u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
  auto* t = reinterpret_cast<Trampoline*>(user);
  t->fn(t->user, CapturedFrame{bytes, h->caplen, h->len});
}

}  // namespace

int PacketAdapter::dispatch(FrameFn fn, void* user) {
  if (!p_) return -1;
  // May live on the stack, because pcap_dispatch() makes its callbacks before it returns.
  Trampoline t{fn, user};
  // A count of -1 sets no limit on the frames of this read. The result is 0 when none were
  // waiting, since the handle is non-blocking.
  return lib_.pcap_dispatch(p_, -1, &on_packet, reinterpret_cast<u_char*>(&t));
}

bool PacketAdapter::send(const void* frame, std::size_t n) {
  if (!p_) return false;
  // pcap_inject() returns the bytes written or -1: a 60-byte frame succeeds only with 60.
  return lib_.pcap_inject(p_, frame, n) == static_cast<int>(n);
}

std::optional<std::uint64_t> PacketAdapter::dropped() {
  if (!p_) return std::nullopt;
  pcap_stat st{};
  if (lib_.pcap_stats(p_, &st) != 0) return std::nullopt;
  return st.ps_drop;
}

std::string PacketAdapter::error() const { return p_ ? lib_.pcap_geterr(p_) : "not open"; }

}  // namespace ecat
