// Port service soak: 64 TCP peers and 16 UDP peers send sequence-numbered
// data while the kernel side drains the event ring slowly (the ring is full
// most of the time, so the bridge thread keeps data waiting in the sockets).
// Every byte arrives exactly once and in order per channel, each TCP channel
// closes with one close event, and after the stop no socket, descriptor or
// service thread of the run is left.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/port_host.hpp"

namespace {

namespace calls = hostcall::call;
namespace ev = netio::event;
namespace cmd = netio::command;
using testsupport::Fd;

std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

int env_int(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

class PortSoak : public testsupport::DriverHost {
 protected:
  std::size_t host_fds() { return count_entries("/proc/self/fd") - drv->device(0).registered_events(); }
  rtsim::Completion call(std::uint32_t number, std::initializer_list<std::uint64_t> v) {
    rtsim::HostCall c;
    c.number = number;
    std::copy(v.begin(), v.end(), c.v);
    return kernel().call(0, c);
  }
};

TEST_F(PortSoak, EveryByteOnceAndInOrderNothingLeftAfterTheStop) {
  constexpr int kTcpPeers = 64, kUdpPeers = 16;
  // 4-byte sequence numbers per TCP peer; datagrams per UDP peer (few
  // enough that a peer's datagrams fit into the socket's receive buffer
  // while the ring is full: the network itself drops what does not fit).
  const int tcp_words = env_int("PORT_SOAK_TCP_WORDS", 20000);
  const int udp_datagrams = env_int("PORT_SOAK_UDP_DATAGRAMS", 150);
  start_driver();
  run_kernel();
  const std::size_t fds_before = host_fds();
  rtsim::PortRings rings(kernel());
  ASSERT_EQ(rings.start().status, 0);
  netio::PortService& ports = ctx->ports;

  // The listening channel and 64 registered connections.
  int ls = static_cast<int>(call(calls::kCreateSocket, {1, 0}).r[0]);
  ASSERT_EQ(call(calls::kBind, {static_cast<std::uint32_t>(ls), 0, 0}).r[0], 0u);
  ASSERT_EQ(call(calls::kListen, {static_cast<std::uint32_t>(ls)}).status, 0);
  const std::uint16_t port = testsupport::local_port(ls);
  std::vector<Fd> tcp;
  for (int i = 0; i < kTcpPeers; ++i) {
    tcp.push_back(testsupport::tcp_connect(port));
    ASSERT_GE(tcp.back().fd, 0);
    auto acc = rings.take();
    ASSERT_TRUE(acc && acc->type == ev::kAccepted);
    ASSERT_TRUE(rings.command(rtsim::PortCommand(cmd::kRegisterAccepted, acc->handle).on(100 + i)));
  }
  // 16 UDP channels, each with its peer.
  std::vector<Fd> udp;
  std::vector<std::uint16_t> udp_ports;
  for (int j = 0; j < kUdpPeers; ++j) {
    int s = static_cast<int>(call(calls::kCreateSocket, {static_cast<std::uint64_t>(200 + j), 1}).r[0]);
    ASSERT_EQ(call(calls::kBind, {static_cast<std::uint32_t>(s), 0, 0}).r[0], 0u);
    udp_ports.push_back(testsupport::local_port(s));
    udp.push_back(testsupport::udp_peer());
  }
  ASSERT_TRUE(rings.commands_done());

  std::vector<std::thread> senders;
  for (int i = 0; i < kTcpPeers; ++i)
    senders.emplace_back([&, i] {
      std::vector<std::uint32_t> words(static_cast<std::size_t>(tcp_words));
      for (int k = 0; k < tcp_words; ++k) words[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(k);
      const char* p = reinterpret_cast<const char*>(words.data());
      std::size_t left = words.size() * 4;
      while (left > 0) {
        // Uneven pieces, so that records straddle events.
        std::size_t piece = std::min<std::size_t>(left, 1000 + 37 * static_cast<std::size_t>(i));
        ssize_t r = ::send(tcp[static_cast<std::size_t>(i)], p, piece, MSG_NOSIGNAL);
        if (r <= 0) return;
        p += r;
        left -= static_cast<std::size_t>(r);
      }
      ::shutdown(tcp[static_cast<std::size_t>(i)], SHUT_WR);  // the close event follows the data
    });
  for (int j = 0; j < kUdpPeers; ++j)
    senders.emplace_back([&, j] {
      for (int k = 0; k < udp_datagrams; ++k) {
        std::uint32_t rec[2] = {static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k)};
        testsupport::udp_send(udp[static_cast<std::size_t>(j)], udp_ports[static_cast<std::size_t>(j)],
                              std::string_view(reinterpret_cast<const char*>(rec), sizeof(rec)));
      }
    });

  // The kernel drains slowly: a pause after every few events.
  std::map<int, std::string> stream;   // TCP channel -> bytes so far
  std::map<int, int> closes, next_datagram;
  std::size_t events = 0;
  const std::size_t tcp_bytes = static_cast<std::size_t>(tcp_words) * 4;
  auto done = [&] {
    if (static_cast<int>(closes.size()) < kTcpPeers) return false;
    for (int j = 0; j < kUdpPeers; ++j)
      if (next_datagram[200 + j] < udp_datagrams) return false;
    return true;
  };
  while (!done()) {
    auto e = rings.take(10000);
    ASSERT_TRUE(e.has_value()) << "no event after " << events << " events";
    if (++events % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (e->type == ev::kStreamData) {
      ASSERT_EQ(closes.count(e->channel), 0u) << "data after the close event";
      stream[e->channel].append(e->text());
    } else if (e->type == ev::kClosed) {
      ASSERT_EQ(++closes[e->channel], 1) << "second close event on channel " << e->channel;
    } else if (e->type == ev::kDatagram) {
      ASSERT_EQ(e->length, 8);
      std::uint32_t rec[2];
      std::memcpy(rec, e->data.data(), sizeof(rec));
      ASSERT_EQ(static_cast<int>(rec[0]) + 200, e->channel);
      ASSERT_EQ(static_cast<int>(rec[1]), next_datagram[e->channel]) << "datagram lost or reordered";
      ++next_datagram[e->channel];
    } else {
      FAIL() << "unexpected event type " << e->type;
    }
  }
  for (auto& t : senders) t.join();
  for (int i = 0; i < kTcpPeers; ++i) {
    const std::string& got = stream[100 + i];
    ASSERT_EQ(got.size(), tcp_bytes) << "channel " << 100 + i;
    for (int k = 0; k < tcp_words; ++k) {
      std::uint32_t w;
      std::memcpy(&w, got.data() + 4 * static_cast<std::size_t>(k), 4);
      ASSERT_EQ(w, static_cast<std::uint32_t>(k)) << "channel " << 100 + i;
    }
  }
  EXPECT_FALSE(rings.take(100).has_value());

  tcp.clear();
  udp.clear();
  stop_kernel();
  EXPECT_FALSE(ports.running());
  EXPECT_EQ(ports.channel_count(), 0u);
  EXPECT_EQ(ports.socket_count(), 0u);
  EXPECT_EQ(link().active_service_threads.load(), 0);
  std::size_t fds = host_fds();
  for (int i = 0; i < 100 && fds > fds_before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fds = host_fds();
  }
  EXPECT_LE(fds, fds_before);
}

// Channels that come and go while the bridge thread walks its copy of the
// list: UDP sockets created, fed and closed in quick succession (their
// descriptor numbers come back at once for the next socket). Every event
// belongs to the channel whose socket received the datagram, never to a
// closed one whose number was handed out again.
TEST_F(PortSoak, ChannelsComeAndGoDuringTheWalk) {
  const int rounds = env_int("PORT_SOAK_CHURN_ROUNDS", 400);
  start_driver();
  run_kernel();
  rtsim::PortRings rings(kernel());
  ASSERT_EQ(rings.start().status, 0);
  Fd peer = testsupport::udp_peer();
  std::atomic<bool> draining{true};
  std::atomic<int> wrong{0}, delivered{0};
  std::thread kernel_side([&] {
    while (draining.load() || rings.posted() != 0) {
      auto e = rings.take(20);
      if (!e) continue;
      if (e->type != ev::kDatagram) {
        ++wrong;
        continue;
      }
      // The datagram names the channel it was sent to.
      if (std::to_string(e->channel) != e->text()) ++wrong;
      ++delivered;
    }
  });
  for (int i = 0; i < rounds; ++i) {
    const int channel = 1000 + i;
    int s = static_cast<int>(call(calls::kCreateSocket, {static_cast<std::uint64_t>(channel), 1}).r[0]);
    ASSERT_GE(s, 0);
    ASSERT_EQ(call(calls::kBind, {static_cast<std::uint32_t>(s), 0, 0}).r[0], 0u);
    std::uint16_t port = testsupport::local_port(s);
    for (int k = 0; k < 3; ++k) testsupport::udp_send(peer, port, std::to_string(channel));
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    ASSERT_EQ(call(calls::kCloseSocket, {static_cast<std::uint32_t>(s)}).r[0], 0u);
  }
  draining.store(false);
  kernel_side.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(delivered.load(), 0);
  EXPECT_EQ(ctx->ports.channel_count(), 0u);
  EXPECT_EQ(ctx->ports.socket_count(), 0u);
}

}  // namespace
