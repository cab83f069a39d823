// A private network for the EtherCAT frame service: the process enters a
// network namespace of its own (it needs root) and makes veth pairs there;
// the host opens one end of a pair, a peer speaks raw Ethernet on the other.
// Everything disappears with the process.
//
// enter_private_network() must run before the process has threads (a
// namespace change reaches only the calling thread and the threads it makes
// afterwards).
#pragma once
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ecat/packet.hpp"

namespace testsupport {

// veth pairs: host end "rtecat<i>", peer end "rtpeer<i>".
inline std::string host_end(int i) { return "rtecat" + std::to_string(i); }
inline std::string peer_end(int i) { return "rtpeer" + std::to_string(i); }

// Why the private network is missing; empty when it is there.
inline std::string& private_network_missing() {
  static std::string why = "the private network was not set up";
  return why;
}

// Enters a fresh network namespace and makes `pairs` veth pairs with the
// given MTU, every end up. False (with the reason in
// private_network_missing()) without root or without veth support.
inline bool enter_private_network(int pairs, int mtu) {
  std::string& why = private_network_missing();
  if (::geteuid() != 0) {
    why = "needs root (a network namespace and veth pairs)";
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    return false;
  }
  auto run = [&](const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
      why = "\"" + cmd + "\" failed (iproute2 and veth support are needed)";
      return false;
    }
    return true;
  };
  if (!run("ip link set lo up")) return false;
  // No IPv6 chatter (neighbour discovery) on the pairs: the wire carries the
  // test's frames only.
  for (const char* k : {"all", "default"})
    std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + k + "/disable_ipv6") << "1\n";
  for (int i = 0; i < pairs; ++i) {
    const std::string a = host_end(i), b = peer_end(i), m = std::to_string(mtu);
    if (!run("ip link add " + a + " mtu " + m + " type veth peer name " + b + " mtu " + m)) return false;
    if (!run("ip link set " + a + " up") || !run("ip link set " + b + " up")) return false;
  }
  why.clear();
  return true;
}

inline std::array<std::uint8_t, 6> interface_mac(const std::string& name) {
  return ecat::hardware_address(name).value_or(std::array<std::uint8_t, 6>{});
}

// Drops an interface counted (receive and transmit), from /proc/net/dev.
inline std::uint64_t interface_drops(const std::string& name) {
  std::ifstream f("/proc/net/dev");
  std::string line;
  while (std::getline(f, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string n = line.substr(0, colon);
    n.erase(0, n.find_first_not_of(' '));
    if (n != name) continue;
    std::istringstream in(line.substr(colon + 1));
    std::uint64_t v[16] = {};
    for (auto& x : v) in >> x;
    return v[3] + v[11];  // rx drop, tx drop
  }
  return 0;
}

inline std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

// ---- EtherCAT frames ----

inline constexpr std::array<std::uint8_t, 6> kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One datagram: command (e.g. 7 = BRD, 1 = APRD), index, 32-bit address,
// data; the working counter follows the data.
struct Datagram {
  std::uint8_t command = 7;
  std::uint8_t index = 0;
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
  std::uint16_t wkc = 0;
};

// An EtherCAT frame: Ethernet header with EtherType 0x88A4, the 2-byte
// EtherCAT header (length, type 1), the datagrams (10-byte header, data,
// working counter), padded to the Ethernet minimum of 60 bytes.
inline std::vector<std::uint8_t> ethercat_frame(const std::array<std::uint8_t, 6>& src,
                                                const std::vector<Datagram>& datagrams,
                                                const std::array<std::uint8_t, 6>& dst = kBroadcast) {
  std::vector<std::uint8_t> f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  f.push_back(0x88);
  f.push_back(0xA4);
  std::size_t len = 0;
  for (const Datagram& d : datagrams) len += 10 + d.data.size() + 2;
  std::uint16_t h = static_cast<std::uint16_t>((len & 0x7FF) | (1u << 12));
  f.push_back(static_cast<std::uint8_t>(h));
  f.push_back(static_cast<std::uint8_t>(h >> 8));
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    const Datagram& d = datagrams[i];
    f.push_back(d.command);
    f.push_back(d.index);
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<std::uint8_t>(d.address >> (8 * k)));
    std::uint16_t lf = static_cast<std::uint16_t>((d.data.size() & 0x7FF) | (i + 1 < datagrams.size() ? 0x8000 : 0));
    f.push_back(static_cast<std::uint8_t>(lf));
    f.push_back(static_cast<std::uint8_t>(lf >> 8));
    f.push_back(0);  // interrupt
    f.push_back(0);
    f.insert(f.end(), d.data.begin(), d.data.end());
    f.push_back(static_cast<std::uint8_t>(d.wkc));
    f.push_back(static_cast<std::uint8_t>(d.wkc >> 8));
  }
  if (f.size() < 60) f.resize(60, 0);
  return f;
}

// What a ring of one slave does to a frame: every datagram's working
// counter goes up by one and the source address gets its second bit set.
// False when the frame is not a well-formed EtherCAT frame.
inline bool pass_through_slave(std::vector<std::uint8_t>& f) {
  if (f.size() < 16 || f[12] != 0x88 || f[13] != 0xA4) return false;
  std::size_t len = (f[14] | (f[15] << 8)) & 0x7FF;
  std::size_t at = 16, end = 16 + len;
  if (end > f.size()) return false;
  for (bool more = true; more;) {
    if (at + 10 > end) return false;
    std::uint16_t lf = static_cast<std::uint16_t>(f[at + 6] | (f[at + 7] << 8));
    std::size_t n = lf & 0x7FF;
    more = (lf & 0x8000) != 0;
    std::size_t w = at + 10 + n;
    if (w + 2 > end) return false;
    std::uint16_t wkc = static_cast<std::uint16_t>(f[w] | (f[w + 1] << 8));
    ++wkc;
    f[w] = static_cast<std::uint8_t>(wkc);
    f[w + 1] = static_cast<std::uint8_t>(wkc >> 8);
    at = w + 2;
  }
  f[6] |= 0x02;
  return true;
}

// Raw Ethernet on one interface (AF_PACKET): the peer's side of the wire.
class RawPort {
 public:
  explicit RawPort(const std::string& ifname) {
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd_ < 0) return;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = static_cast<int>(::if_nametoindex(ifname.c_str()));
    ifindex_ = a.sll_ifindex;
    int big = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    if (ifindex_ == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(const void* p, std::size_t n) {
    return ::send(fd_, p, n, 0) == static_cast<ssize_t>(n);
  }
  bool send(const std::vector<std::uint8_t>& f) { return send(f.data(), f.size()); }
  // The next EtherCAT frame arriving (outgoing copies and other traffic
  // skipped); nullopt on timeout.
  std::optional<std::vector<std::uint8_t>> receive(int timeout_ms) {
    std::vector<std::uint8_t> buf(10000);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
      sockaddr_ll from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0) return std::nullopt;
      if (from.sll_pkttype == PACKET_OUTGOING) continue;
      if (n < 14 || buf[12] != 0x88 || buf[13] != 0xA4) continue;
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
  }

 private:
  int fd_ = -1;
  int ifindex_ = 0;
};

}  // namespace testsupport
