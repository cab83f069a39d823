// Host calls 35..47: the synchronous socket calls.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netio/port_service.hpp"
#include "platform/errors.hpp"

namespace netio {

namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr int kSendAttempts = 3;

sockaddr_in ipv4(std::uint32_t address_net, std::uint16_t port_host) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address_net;
  sa.sin_port = htons(port_host);
  return sa;
}

std::uint16_t v_u16(const hostcall::Call& c, int i) { return static_cast<std::uint16_t>(c.v(i) & 0xffffu); }

// The kernel buffer of A0 for a 32-bit length: nullptr when the length is
// negative or the buffer does not lie whole in the kernel's memory.
void* kernel_buffer(hostcall::Call& c, std::int32_t n) {
  if (n < 0) return nullptr;
  return c.buffer(0, static_cast<std::uint64_t>(n));
}

}  // namespace

std::int32_t PortService::create_socket(hostcall::Call& c) {
  const bool datagram = (c.v(1) & 0xffu) != 0;
  if (!socket_room()) {
    c.set_r(0, kAllOnes);
    return 0;
  }
  int fd = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    c.set_r(0, kAllOnes);
    return 0;
  }
  if (!datagram) {
    // A listening port of the last run in its closing wait is bound again.
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  }
  auto ch = std::make_shared<Channel>();
  ch->socket = sockets_.add(fd);
  ch->handle = socket_handle(fd);
  ch->number = c.v_i32(0);
  ch->datagram = datagram;
  channels_.add(std::move(ch));
  wake_.signal();
  c.set_r0(fd);
  return 0;
}

std::int32_t PortService::close_socket(hostcall::Call& c) {
  auto ch = channels_.find(socket_handle(c.v_i32(0)));
  if (!ch || ch->serial || !(ch = channels_.remove(ch->handle))) {
    c.set_r0(err::kNoSuchChannel);
    return 0;
  }
  close_channel_socket(*ch);
  wake_.signal();
  c.set_r0(0);
  return 0;
}

std::int32_t PortService::set_non_blocking(hostcall::Call& c) {
  if (auto s = sockets_.find(c.v_i32(0)))
    s->with_fd([](int fd) {
      if (fd >= 0) {
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
      }
      return 0;
    });
  c.set_r0(0);
  return 0;
}

std::int32_t PortService::listen(hostcall::Call& c) {
  auto ch = channels_.find(socket_handle(c.v_i32(0)));
  if (!ch || ch->serial || !ch->socket) {
    c.set_r0(err::kNoSuchChannel);
    return err::kNoSuchChannel;
  }
  ch->listening.store(true, std::memory_order_release);
  if (ch->socket->with_fd([](int fd) { return fd >= 0 && ::listen(fd, 1) == 0; })) {
    ch->socket->armed.store(true, std::memory_order_release);
    c.set_r0(0);
  }
  wake_.signal();
  return 0;
}

std::int32_t PortService::connect(hostcall::Call& c) {
  if (auto s = sockets_.find(c.v_i64(0))) {
    sockaddr_in to = ipv4(c.v_u32(1), v_u16(c, 2));
    // Watched whether the connect is under way or failed at once: a failed
    // one gives the channel's close event.
    bool tried = s->with_fd([&](int fd) {
      if (fd < 0) return false;
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      return true;
    });
    if (tried) {
      s->armed.store(true, std::memory_order_release);
      wake_.signal();
    }
  }
  c.set_r0(0);
  return 0;
}

std::int32_t PortService::accept(hostcall::Call& c) {
  sockaddr_in peer{};
  int nfd = -1;
  auto s = sockets_.find(c.v_i64(0));
  if (s && !socket_room()) s.reset();
  if (s)
    nfd = s->with_fd([&](int fd) {
      socklen_t len = sizeof(peer);
      return fd < 0 ? -1 : ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    });
  if (nfd < 0) {
    c.set_r(0, kAllOnes);
    return 0;
  }
  sockets_.add(nfd)->armed.store(true, std::memory_order_release);
  c.set_r0(nfd);
  c.set_r(1, peer.sin_addr.s_addr);
  c.set_r(2, ntohs(peer.sin_port));
  return 0;
}

std::int32_t PortService::bind(hostcall::Call& c) {
  auto ch = channels_.find(socket_handle(c.v_i32(0)));
  if (!ch || ch->serial || !ch->socket) {
    c.set_r0(err::kNoSuchChannel);
    return err::kNoSuchChannel;
  }
  const std::uint16_t port = v_u16(c, 2);
  sockaddr_in at = ipv4(htonl(INADDR_ANY), port);
  int r = ch->socket->with_fd([&](int fd) {
    return fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at));
  });
  if (r != 0) {
    r = -1;
    // For the message view only.
    if (ch->datagram) view_message("bind udp port:%d failed.\r\n", static_cast<int>(port));
    else view_message("bind tcp port:%d failed.\r\n", static_cast<int>(port));
  }
  c.set_r0(r);
  return 0;
}

std::int32_t PortService::test_connection(hostcall::Call& c) {
  auto ch = channels_.find(socket_handle(c.v_i32(0)));
  if (!ch || ch->serial || !ch->socket) {
    c.set_r0(err::kNoSuchChannel);
    return err::kNoSuchChannel;
  }
  c.set_r0(0);
  c.set_r(1, established(*ch) ? 1 : 0);
  return 0;
}

std::int32_t PortService::send(hostcall::Call& c) {
  const std::int32_t n = c.v_i32(1);
  const auto* p = static_cast<const std::uint8_t*>(kernel_buffer(c, n));
  auto s = sockets_.find(c.v_i32(0));
  if (!p || !s) return 0;  // as a failed send: R0 stays
  bool ok = s->with_fd([&](int fd) {
    if (fd < 0) return false;
    std::size_t done = 0, len = static_cast<std::size_t>(n);
    for (int i = 0; i < kSendAttempts && done < len; ++i) {
      ssize_t r = ::send(fd, p + done, len - done, MSG_NOSIGNAL);
      if (r < 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  });
  if (ok) c.set_r0(0);
  return 0;
}

std::int32_t PortService::receive(hostcall::Call& c) {
  const std::int32_t n = c.v_i32(1);
  void* p = kernel_buffer(c, n);
  auto s = sockets_.find(c.v_i32(0));
  c.set_r0(0);
  if (!p || !s) {
    c.set_r(1, static_cast<std::uint64_t>(std::int64_t{-1}));
    return 0;
  }
  bool closed = false;
  ssize_t r = s->with_fd([&](int& fd) -> ssize_t {
    if (fd < 0) return -1;
    ssize_t got = ::recv(fd, p, static_cast<std::size_t>(n), MSG_DONTWAIT);
    // Nothing there yet on a non-blocking socket is no reason to close it.
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return got;
    sockets_.forget(s);
    ::close(fd);
    fd = -1;
    closed = true;
    return got;
  });
  if (closed)
    if (auto ch = channels_.find(socket_handle(c.v_i32(0))); ch && ch->socket == s) {
      ch->closed.store(true, std::memory_order_release);
      wake_.signal();
    }
  c.set_r(1, static_cast<std::uint64_t>(static_cast<std::int64_t>(r)));
  return 0;
}

std::int32_t PortService::send_datagram(hostcall::Call& c) {
  const std::int32_t n = c.v_i32(1);
  const void* p = kernel_buffer(c, n);
  auto s = sockets_.find(c.v_i32(0));
  sockaddr_in to = ipv4(c.v_u32(2), v_u16(c, 3));
  ssize_t r = -1;
  if (p && s)
    r = s->with_fd([&](int fd) -> ssize_t {
      return fd < 0 ? -1
                    : ::sendto(fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                               sizeof(to));
    });
  if (r < 0) {
    c.set_r0(err::kConversionFailed);
    return 0;
  }
  c.set_r0(0);
  c.set_r(1, static_cast<std::uint64_t>(r));
  return 0;
}

std::int32_t PortService::receive_datagram(hostcall::Call& c) {
  const std::int32_t n = c.v_i32(1);
  void* p = kernel_buffer(c, n);
  auto s = sockets_.find(c.v_i32(0));
  sockaddr_in from{};
  ssize_t r = -1;
  if (p && s)
    r = s->with_fd([&](int fd) -> ssize_t {
      socklen_t len = sizeof(from);
      return fd < 0 ? -1
                    : ::recvfrom(fd, p, static_cast<std::size_t>(n), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                 &len);
    });
  c.set_r0(r < 0 ? -1 : r);
  c.set_r(1, r < 0 ? kNoAddress : from.sin_addr.s_addr);
  c.set_r(2, r < 0 ? 0 : ntohs(from.sin_port));
  return 0;
}

}  // namespace netio
