// A host with the port service started (host call 31) against the
// development driver in this process, the kernel side played through
// rtsim::PortRings, and small helpers for real peers on loopback.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "driver/port_rings.hpp"
#include "netio/port_service.hpp"
#include "support/host_fixture.hpp"

namespace testsupport {

inline std::uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// The local port a descriptor is bound to (host order).
inline std::uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A peer descriptor, closed with the object.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
  operator int() const { return fd; }  // NOLINT(google-explicit-constructor)
};

inline Fd tcp_connect(std::uint16_t port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) s.reset();
  return s;
}

inline Fd udp_peer() {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  return s;
}

inline bool udp_send(int fd, std::uint16_t port, std::string_view data) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  a.sin_port = htons(port);
  return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
         static_cast<ssize_t>(data.size());
}

// Reads until n bytes or the timeout; what arrived.
inline std::string read_some(int fd, std::size_t n, int timeout_ms = 3000) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) break;
    ssize_t r = ::read(fd, buf, std::min(sizeof(buf), n - out.size()));
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

inline bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class PortHost : public DriverHost {
 protected:
  std::unique_ptr<rtsim::PortRings> rings;

  netio::PortService& ports() { return ctx->ports; }

  void SetUp() override {
    DriverHost::SetUp();
    start_driver();
    run_kernel();
    rings = std::make_unique<rtsim::PortRings>(kernel());
    ASSERT_TRUE(rings->ok());
    rtsim::Completion c = rings->start();
    ASSERT_TRUE(c.done);
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.r[0], 0u);
  }

  rtsim::Completion call(std::uint32_t number, std::initializer_list<std::uint64_t> v,
                         std::initializer_list<std::uint64_t> a = {}, std::uint64_t r0 = 0, unsigned q = 0) {
    rtsim::HostCall c;
    c.number = number;
    std::copy(v.begin(), v.end(), c.v);
    std::copy(a.begin(), a.end(), c.a);
    c.r[0] = c.r[1] = c.r[2] = r0;
    rtsim::Completion done = kernel().call(q, c);
    EXPECT_TRUE(done.done) << "host call " << number;
    return done;
  }
  static std::int64_t r(const rtsim::Completion& c, int i) { return static_cast<std::int64_t>(c.r[i]); }

  // Host call 35: the socket (a descriptor of this process).
  int create_socket(std::int32_t channel, bool udp) {
    rtsim::Completion c = call(hostcall::call::kCreateSocket, {static_cast<std::uint32_t>(channel), udp ? 1u : 0u});
    return static_cast<int>(r(c, 0));
  }
  // Host call 42 to port 0 (any free port): the port it got.
  std::uint16_t bind_any(int s) {
    EXPECT_EQ(r(call(hostcall::call::kBind, {static_cast<std::uint32_t>(s), 0, 0}), 0), 0);
    return local_port(s);
  }
  // A listening channel on a free port: its socket.
  int listener(std::int32_t channel, std::uint16_t* port) {
    int s = create_socket(channel, false);
    *port = bind_any(s);
    EXPECT_EQ(call(hostcall::call::kListen, {static_cast<std::uint32_t>(s)}).status, 0);
    return s;
  }
  // The next event, which must come.
  rtsim::PortEvent next_event(int timeout_ms = 5000) {
    auto e = rings->take(timeout_ms);
    EXPECT_TRUE(e.has_value()) << "no event";
    return e ? *e : rtsim::PortEvent{};
  }
  bool command(const rtsim::PortCommand& c) {
    return rings->command(c) && rings->commands_done();
  }
};

}  // namespace testsupport
