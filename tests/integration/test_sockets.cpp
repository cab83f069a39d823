// The socket side of the port service through the development driver: the
// kernel's rings in kernel memory, host calls posted by the simulated
// kernel, real peers on loopback.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "support/port_host.hpp"

namespace {

namespace calls = hostcall::call;
namespace ev = netio::event;
namespace cmd = netio::command;
using testsupport::Fd;
using testsupport::PortHost;
using testsupport::loopback;

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

using Sockets = PortHost;

// A datagram that starts with "Get " goes back to its sender and gives no
// event; any other becomes a type-3 event with its sender. Host call 35
// with V1 = 1 made a non-blocking UDP socket that the bridge watches.
TEST_F(Sockets, GetDatagramsAreEchoedOthersDelivered) {
  int s = create_socket(3, true);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
  int type = 0;
  socklen_t n = sizeof(type);
  ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &n), 0);
  EXPECT_EQ(type, SOCK_DGRAM);
  std::uint16_t port = bind_any(s);
  Fd peer = testsupport::udp_peer();
  ASSERT_TRUE(testsupport::udp_send(peer, port, "Get status\r\n"));
  EXPECT_EQ(testsupport::read_some(peer, 12), "Get status\r\n");
  ASSERT_TRUE(testsupport::udp_send(peer, port, "Get"));  // shorter than the prefix: delivered
  ASSERT_TRUE(testsupport::udp_send(peer, port, "weight 12.5"));
  rtsim::PortEvent e = next_event();
  EXPECT_EQ(e.type, ev::kDatagram);
  EXPECT_EQ(e.text(), "Get");
  e = next_event();
  EXPECT_EQ(e.type, ev::kDatagram);
  EXPECT_EQ(e.channel, 3);
  EXPECT_EQ(e.handle, static_cast<std::uint64_t>(s));
  EXPECT_EQ(e.text(), "weight 12.5");
  EXPECT_EQ(e.length, 11);
  EXPECT_EQ(e.port, testsupport::local_port(peer));
  EXPECT_EQ(e.address, loopback());
  EXPECT_EQ(rings->posted(), 0u);  // the echoed datagram left no event
}

// An incoming connection: a type-16 event with the new socket and the peer;
// its data is watched only after command 10, and the peer's close gives
// exactly one type-17 event.
TEST_F(Sockets, AcceptRegisterDataAndOneCloseEvent) {
  std::uint16_t port = 0;
  int ls = listener(7, &port);
  Fd peer = testsupport::tcp_connect(port);
  ASSERT_GE(peer.fd, 0);
  rtsim::PortEvent acc = next_event();
  ASSERT_EQ(acc.type, ev::kAccepted);
  EXPECT_EQ(acc.channel, 7);
  EXPECT_EQ(acc.length, 0);
  EXPECT_EQ(acc.port, testsupport::local_port(peer));
  EXPECT_EQ(acc.address, loopback());
  int as = static_cast<int>(static_cast<std::int64_t>(acc.handle));
  ASSERT_TRUE(testsupport::fd_open(as));
  EXPECT_NE(as, ls);
  int nodelay = 0;
  socklen_t n = sizeof(nodelay);
  ASSERT_EQ(::getsockopt(as, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n), 0);
  EXPECT_EQ(nodelay, 1);

  ASSERT_EQ(::send(peer, "before", 6, 0), 6);
  EXPECT_FALSE(rings->take(300).has_value());  // not a channel yet
  ASSERT_TRUE(command(rtsim::PortCommand(cmd::kRegisterAccepted, acc.handle).on(8)));
  rtsim::PortEvent data = next_event();
  EXPECT_EQ(data.type, ev::kStreamData);
  EXPECT_EQ(data.channel, 8);
  EXPECT_EQ(data.handle, acc.handle);
  EXPECT_EQ(data.text(), "before");

  peer.reset();
  rtsim::PortEvent closed = next_event();
  EXPECT_EQ(closed.type, ev::kClosed);
  EXPECT_EQ(closed.channel, 8);
  EXPECT_EQ(closed.length, 1);
  EXPECT_EQ(closed.handle, acc.handle);
  EXPECT_FALSE(rings->take(300).has_value());  // one close event, and the channel is no longer watched
  auto ch = ports().find_channel(acc.handle);
  ASSERT_TRUE(ch);
  EXPECT_TRUE(ch->closed.load());
  // Host call 36 takes the closed channel out of the list.
  EXPECT_EQ(call(calls::kCloseSocket, {acc.handle}).r[0], 0u);
  EXPECT_FALSE(ports().find_channel(acc.handle));
}

// With all 60 slots posted and none taken, further data stays in the socket;
// host call 47 reads the next one; once the kernel takes events every other
// datagram arrives, once and in order.
TEST_F(Sockets, FullRingHoldsDataInTheSocket) {
  int s = create_socket(1, true);
  std::uint16_t port = bind_any(s);
  Fd peer = testsupport::udp_peer();
  constexpr int kSent = 75;
  for (int i = 0; i < kSent; ++i) ASSERT_TRUE(testsupport::udp_send(peer, port, "seq " + std::to_string(i)));
  for (int i = 0; i < 500 && rings->posted() < netio::kEventEntries; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(rings->posted(), netio::kEventEntries);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int waiting = 0;
  ASSERT_EQ(::ioctl(s, FIONREAD, &waiting), 0);
  EXPECT_GT(waiting, 0);  // the next datagram is still in the socket
  EXPECT_FALSE(ports().post_device_change());  // the slot at the write index is taken: dropped
  // Host call 47 takes the datagram that waits.
  std::uint64_t buf = kernel().alloc(64);
  rtsim::Completion rd = call(calls::kReceiveDatagram, {static_cast<std::uint32_t>(s), 64}, {buf});
  const std::string sixty = "seq " + std::to_string(netio::kEventEntries);
  ASSERT_EQ(r(rd, 0), static_cast<std::int64_t>(sixty.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kernel().ptr(buf)), sixty.size()), sixty);
  EXPECT_EQ(rd.r[1], loopback());
  EXPECT_EQ(rd.r[2], testsupport::local_port(peer));
  for (int i = 0; i < kSent; ++i) {
    if (i == static_cast<int>(netio::kEventEntries)) continue;
    rtsim::PortEvent e = next_event();
    ASSERT_EQ(e.type, ev::kDatagram);
    ASSERT_EQ(e.text(), "seq " + std::to_string(i));
  }
  EXPECT_FALSE(rings->take(200).has_value());
}

// A device-change event is posted whenever the slot at the write index is
// free, and dropped only when it is not.
TEST_F(Sockets, DeviceChangeEvents) {
  ASSERT_TRUE(ports().post_device_change());
  rtsim::PortEvent e = next_event();
  EXPECT_EQ(e.type, ev::kDeviceChange);
  EXPECT_EQ(e.handle, kAllOnes);
  EXPECT_EQ(e.channel, 0);
  EXPECT_EQ(e.length, 0);
  for (std::size_t i = 0; i < netio::kEventEntries; ++i) ASSERT_TRUE(ports().post_device_change()) << i;
  EXPECT_FALSE(ports().post_device_change());
  ASSERT_TRUE(rings->take(100).has_value());
  EXPECT_TRUE(ports().post_device_change());
}

TEST_F(Sockets, KeepAliveCommandsReachTheSocket) {
  struct Case {
    std::uint32_t code;
    int idle, interval;  // expected after the command (seconds)
  };
  for (Case k : {Case{cmd::kKeepAlive, -1, -1}, Case{cmd::kKeepAliveTimes, 2, 6}}) {
    SCOPED_TRACE(k.code);
    int s = create_socket(2, false);
    auto opt = [&](int level, int name) {
      int v = -1;
      socklen_t n = sizeof(v);
      EXPECT_EQ(::getsockopt(s, level, name, &v, &n), 0);
      return v;
    };
    int idle_before = opt(IPPROTO_TCP, TCP_KEEPIDLE), interval_before = opt(IPPROTO_TCP, TCP_KEEPINTVL);
    EXPECT_EQ(opt(SOL_SOCKET, SO_KEEPALIVE), 0);
    ASSERT_TRUE(command(rtsim::PortCommand(k.code, static_cast<std::uint64_t>(s))));
    EXPECT_EQ(opt(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPIDLE), k.idle < 0 ? idle_before : k.idle);
    EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPINTVL), k.interval < 0 ? interval_before : k.interval);
  }
}

// Command 6 connects; the bridge reports the completed connect (type 15)
// even when nothing else is readable; data goes out through command 2 and
// host call 44, comes back as type-2 events.
TEST_F(Sockets, ConnectSendAndReceive) {
  Fd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  int s = create_socket(11, false);
  EXPECT_EQ(call(calls::kTestConnection, {static_cast<std::uint32_t>(s)}, {}, 9).r[1], 0u);
  ASSERT_TRUE(command(rtsim::PortCommand(cmd::kConnect, static_cast<std::uint64_t>(s)).on(11).to(loopback(), testsupport::local_port(server))));
  Fd conn(::accept(server, nullptr, nullptr));
  ASSERT_GE(conn.fd, 0);
  rtsim::PortEvent e = next_event();
  EXPECT_EQ(e.type, ev::kConnected);
  EXPECT_EQ(e.channel, 11);
  EXPECT_EQ(e.length, 1);
  auto ch = ports().find_channel(static_cast<std::uint64_t>(s));
  ASSERT_TRUE(ch);
  EXPECT_TRUE(ch->connected.load());
  EXPECT_FALSE(ch->connecting.load());
  EXPECT_EQ(call(calls::kTestConnection, {static_cast<std::uint32_t>(s)}).r[1], 1u);

  ASSERT_TRUE(command(rtsim::PortCommand(cmd::kSend, static_cast<std::uint64_t>(s)).with("by command")));
  std::uint64_t data = kernel().put_bytes("by host call", 12);
  EXPECT_EQ(call(calls::kSendSocket, {static_cast<std::uint32_t>(s), 12}, {data}, 9).r[0], 0u);
  EXPECT_EQ(testsupport::read_some(conn, 22), "by commandby host call");

  ASSERT_EQ(::send(conn, "reply", 5, 0), 5);
  e = next_event();
  EXPECT_EQ(e.type, ev::kStreamData);
  EXPECT_EQ(e.channel, 11);
  EXPECT_EQ(e.text(), "reply");
}

// Host call 40 connects without marking the channel; host call 41 accepts a
// socket that has no channel, so only host call 45 reads it: nothing there
// yet answers -1 and keeps the socket, the peer's close answers 0 and closes
// it. Host call 46 sends a datagram.
TEST_F(Sockets, HostCallConnectAcceptAndReceive) {
  std::uint16_t port = 0;
  int ls = create_socket(4, false);
  port = bind_any(ls);
  // Listening without the flag the bridge watches: host call 41 accepts.
  ASSERT_EQ(::listen(ls, 4), 0);
  int c = create_socket(5, false);
  EXPECT_EQ(call(calls::kConnect, {static_cast<std::uint64_t>(c), loopback(), port}, {}, 9).r[0], 0u);
  rtsim::Completion acc;
  for (int i = 0; i < 100; ++i) {
    acc = call(calls::kAccept, {static_cast<std::uint64_t>(ls)});
    if (acc.r[0] != kAllOnes) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(acc.r[0], kAllOnes);
  int as = static_cast<int>(r(acc, 0));
  EXPECT_EQ(acc.r[1], loopback());
  EXPECT_EQ(acc.r[2], testsupport::local_port(c));
  EXPECT_TRUE(::fcntl(as, F_GETFL) & O_NONBLOCK);

  // Nothing there yet: -1, and the socket stays open.
  std::uint64_t buf = kernel().alloc(64);
  rtsim::Completion rc = call(calls::kReceiveSocket, {static_cast<std::uint32_t>(as), 64}, {buf}, 9);
  EXPECT_EQ(r(rc, 0), 0);
  EXPECT_EQ(r(rc, 1), -1);
  EXPECT_TRUE(testsupport::fd_open(as));
  ASSERT_EQ(::send(c, "abc", 3, 0), 3);
  for (int i = 0; i < 100; ++i) {
    rc = call(calls::kReceiveSocket, {static_cast<std::uint32_t>(as), 64}, {buf});
    if (r(rc, 1) != -1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(r(rc, 1), 3);
  EXPECT_EQ(std::memcmp(kernel().ptr(buf), "abc", 3), 0);
  // The peer's close: 0, and the socket is closed.
  EXPECT_EQ(call(calls::kCloseSocket, {static_cast<std::uint32_t>(c)}).r[0], 0u);
  for (int i = 0; i < 100; ++i) {
    rc = call(calls::kReceiveSocket, {static_cast<std::uint32_t>(as), 64}, {buf});
    if (r(rc, 1) != -1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r(rc, 1), 0);
  EXPECT_EQ(ports().socket_count(), 1u);  // the listening socket only

  int u = create_socket(6, true);
  Fd peer = testsupport::udp_peer();
  std::uint64_t out = kernel().put_bytes("ping", 4);
  rtsim::Completion sd =
      call(calls::kSendDatagram, {static_cast<std::uint32_t>(u), 4, loopback(), testsupport::local_port(peer)}, {out});
  EXPECT_EQ(sd.r[0], 0u);
  EXPECT_EQ(sd.r[1], 4u);
  EXPECT_EQ(testsupport::read_some(peer, 4), "ping");
}

// Numbers the kernel made up, closed sockets and descriptors of the host
// that were never handed out get the error answers and are never touched.
TEST_F(Sockets, GarbageHandlesAndLengthsGetTheErrorAnswers) {
  Fd own(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // a descriptor of the host, not the kernel's
  int closed = create_socket(9, false);
  ASSERT_EQ(call(calls::kCloseSocket, {static_cast<std::uint32_t>(closed)}).r[0], 0u);
  std::uint64_t buf = kernel().alloc(64);
  for (std::uint64_t h : {std::uint64_t{0x7fff1234}, static_cast<std::uint64_t>(own.fd), std::uint64_t(-5)}) {
    SCOPED_TRACE(h);
    auto c36 = call(calls::kCloseSocket, {h}, {}, 9);
    EXPECT_EQ(c36.status, 0);
    EXPECT_EQ(c36.r[0], static_cast<std::uint64_t>(err::kNoSuchChannel));
    for (std::uint32_t n : {calls::kListen, calls::kBind, calls::kTestConnection}) {
      auto c = call(n, {h}, {}, 9);
      EXPECT_EQ(c.status, err::kNoSuchChannel) << n;
      EXPECT_EQ(c.r[0], static_cast<std::uint64_t>(err::kNoSuchChannel)) << n;
    }
    EXPECT_EQ(call(calls::kSendSocket, {h, 4}, {buf}, 9).r[0], 9u);  // as a failed send: R0 untouched
    auto rc = call(calls::kReceiveSocket, {h, 64}, {buf}, 9);
    EXPECT_EQ(rc.r[0], 0u);
    EXPECT_EQ(r(rc, 1), -1);
    EXPECT_EQ(call(calls::kSendDatagram, {h, 4, loopback(), 9}, {buf}).r[0],
              static_cast<std::uint64_t>(err::kConversionFailed));
    auto rd = call(calls::kReceiveDatagram, {h, 64}, {buf});
    EXPECT_EQ(r(rd, 0), -1);
    EXPECT_EQ(rd.r[1], 0xFFFFFFFFu);
    EXPECT_EQ(rd.r[2], 0u);
    EXPECT_EQ(call(calls::kAccept, {h}).r[0], kAllOnes);
    EXPECT_EQ(call(calls::kSetSocketNonBlocking, {h}, {}, 9).r[0], 0u);
    ASSERT_TRUE(command(rtsim::PortCommand(cmd::kCloseSocketOnly, h)));
    ASSERT_TRUE(command(rtsim::PortCommand(cmd::kSend, h).with("x")));
    ASSERT_TRUE(command(rtsim::PortCommand(cmd::kRegisterAccepted, h).on(3)));
  }
  EXPECT_TRUE(testsupport::fd_open(own));
  EXPECT_EQ(ports().channel_count(), 0u);

  // Lengths: negative, or a buffer reaching out of the kernel's memory.
  int s = create_socket(10, true);
  for (std::uint64_t n : {std::uint64_t{0xFFFFFFFF}, std::uint64_t{0x7FFFFFFF}}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(call(calls::kSendSocket, {static_cast<std::uint32_t>(s), n}, {buf}, 9).r[0], 9u);
    EXPECT_EQ(r(call(calls::kReceiveSocket, {static_cast<std::uint32_t>(s), n}, {buf}), 1), -1);
    EXPECT_EQ(call(calls::kSendDatagram, {static_cast<std::uint32_t>(s), n, loopback(), 9}, {buf}).r[0],
              static_cast<std::uint64_t>(err::kConversionFailed));
    EXPECT_EQ(r(call(calls::kReceiveDatagram, {static_cast<std::uint32_t>(s), n}, {buf}), 0), -1);
    ASSERT_TRUE(command(rtsim::PortCommand(cmd::kSendDatagram, static_cast<std::uint64_t>(s)).claiming(-1)));
    ASSERT_TRUE(command(rtsim::PortCommand(cmd::kSendDatagram, static_cast<std::uint64_t>(s)).claiming(4000)));
  }
  EXPECT_TRUE(testsupport::fd_open(s));
  // A bind failure is reported and answers -1.
  int t1 = create_socket(12, false), t2 = create_socket(13, false);
  std::uint16_t taken = bind_any(t1);
  ASSERT_EQ(::listen(t1, 1), 0);
  messages().pending().take();
  EXPECT_EQ(r(call(calls::kBind, {static_cast<std::uint32_t>(t2), 0, taken}), 0), -1);
  EXPECT_NE(messages().pending().take().find("bind tcp port:" + std::to_string(taken) + " failed.\r\n"),
            std::string::npos);
}

// Host call 31 takes rings that lie whole in the kernel's memory, once a run.
TEST_F(Sockets, StartPortServiceChecksItsRings) {
  rtsim::HostCall again;
  again.number = calls::kStartPortService;
  again.a[0] = rings->command_ring();
  again.a[1] = rings->event_ring();
  again.r[0] = 9;
  rtsim::Completion c = kernel().call(0, again);
  EXPECT_EQ(c.status, err::kNotReady);
  EXPECT_EQ(c.r[0], 9u);
  again.a[1] = 0x1000;  // outside both windows
  EXPECT_EQ(kernel().call(0, again).status, err::kBadArgument);
  again.a[1] = rtsim::kDataWindowBase + 0x4000000 - 100;  // runs past the data window's end
  EXPECT_EQ(kernel().call(0, again).status, err::kBadArgument);
}

// A peer that floods, one that half-closes and one that resets: the bridge
// keeps serving the other channels, and each closed connection gives its
// one close event.
TEST_F(Sockets, FloodHalfCloseAndResetDoNotBlockOthers) {
  std::uint16_t port = 0;
  listener(1, &port);
  std::vector<Fd> peers;
  std::vector<std::uint64_t> handles;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(testsupport::tcp_connect(port));
    rtsim::PortEvent acc = next_event();
    ASSERT_EQ(acc.type, ev::kAccepted);
    handles.push_back(acc.handle);
    ASSERT_TRUE(command(rtsim::PortCommand(cmd::kRegisterAccepted, acc.handle).on(100 + i)));
  }
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    std::string block(8192, 'f');
    while (flooding.load()) (void)::send(peers[0], block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  });
  ::shutdown(peers[1], SHUT_WR);  // half-close
  linger lg{1, 0};
  ::setsockopt(peers[2], SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  peers[2].reset();  // reset
  ASSERT_EQ(::send(peers[3], "still here", 10, 0), 10);
  int closes[4] = {}, still = 0;
  for (int i = 0; i < 400 && !(closes[1] == 1 && closes[2] == 1 && still == 10); ++i) {
    auto e = rings->take(2000);
    ASSERT_TRUE(e.has_value());
    int k = e->channel - 100;
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 4);
    if (e->type == ev::kClosed) ++closes[k];
    if (k == 3 && e->type == ev::kStreamData) still += e->length;
  }
  flooding.store(false);
  flood.join();
  EXPECT_EQ(closes[1], 1);
  EXPECT_EQ(closes[2], 1);
  EXPECT_EQ(still, 10);
}

// The end of a run closes every socket the host handed out: channels,
// closed-but-listed ones and accepted sockets the kernel never registered.
TEST_F(Sockets, StopClosesEverySocket) {
  std::uint16_t port = 0;
  int ls = listener(1, &port);
  int u = create_socket(2, true);
  Fd peer = testsupport::tcp_connect(port);
  rtsim::PortEvent acc = next_event();
  ASSERT_EQ(acc.type, ev::kAccepted);
  int as = static_cast<int>(static_cast<std::int64_t>(acc.handle));
  EXPECT_EQ(ports().socket_count(), 3u);
  stop_kernel();
  EXPECT_EQ(ports().channel_count(), 0u);
  EXPECT_EQ(ports().socket_count(), 0u);
  // The peer sees the accepted connection end.
  EXPECT_EQ(testsupport::read_some(peer, 1), "");
  (void)ls, (void)u, (void)as;
}

// A connect that fails, at once or as the peer refuses it, by command 6 or
// host call 40: the channel's one type-17 event, the channel closed and no
// longer connecting, host call 43 answering 0.
TEST_F(Sockets, FailedConnectGivesOneCloseEvent) {
  std::uint16_t refused_port = 0;
  {
    Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopback();
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    refused_port = testsupport::local_port(probe);
  }  // closed: nobody listens there
  const std::uint32_t broadcast = 0xFFFFFFFFu;  // no route for a stream: fails at once
  struct Case {
    const char* what;
    bool by_command;
    std::uint32_t address;
    std::uint16_t port;
  } cases[] = {
      {"command 6, refused by the peer", true, loopback(), refused_port},
      {"command 6, failing at once", true, broadcast, 9},
      {"host call 40, refused by the peer", false, loopback(), refused_port},
      {"host call 40, failing at once", false, broadcast, 9},
  };
  std::int32_t number = 40;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int s = create_socket(++number, false);
    ASSERT_GE(s, 0);
    const auto h = static_cast<std::uint64_t>(s);
    if (k.by_command)
      ASSERT_TRUE(command(rtsim::PortCommand(cmd::kConnect, h).on(number).to(k.address, k.port)));
    else
      EXPECT_EQ(call(calls::kConnect, {h, k.address, k.port}, {}, 9).r[0], 0u);
    rtsim::PortEvent e = next_event();
    EXPECT_EQ(e.type, ev::kClosed);
    EXPECT_EQ(e.channel, number);
    EXPECT_EQ(e.handle, h);
    EXPECT_EQ(e.length, 1);
    EXPECT_FALSE(rings->take(300).has_value()) << "one event, no connect";
    auto ch = ports().find_channel(h);
    ASSERT_TRUE(ch);
    EXPECT_TRUE(ch->closed.load());
    EXPECT_FALSE(ch->connecting.load());
    EXPECT_FALSE(ch->connected.load());
    EXPECT_EQ(call(calls::kTestConnection, {h}, {}, 9).r[1], 0u);
    EXPECT_EQ(call(calls::kCloseSocket, {h}).r[0], 0u);
  }
}

// The kernel holds at most the limit of sockets: host calls 35 and 41
// answer all one bits beyond it, a connection arriving at a listening
// channel is closed at once without an event; each is counted, the message
// view says it once; below the limit again, sockets are made.
TEST_F(Sockets, SocketsBeyondTheLimitAreRefused) {
  ports().set_socket_limit(3);
  std::uint16_t port = 0;
  int ls = listener(1, &port);
  int a = create_socket(2, true);
  int b = create_socket(3, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  messages().pending().take();
  EXPECT_EQ(call(calls::kCreateSocket, {4, 0}).r[0], kAllOnes);
  EXPECT_EQ(call(calls::kCreateSocket, {5, 1}).r[0], kAllOnes);
  Fd peer = testsupport::tcp_connect(port);
  ASSERT_GE(peer.fd, 0);
  EXPECT_EQ(testsupport::read_some(peer, 1), "") << "the connection is closed at once";
  EXPECT_FALSE(rings->take(200).has_value()) << "no type-16 event";
  EXPECT_EQ(call(calls::kAccept, {static_cast<std::uint64_t>(ls)}).r[0], kAllOnes);
  EXPECT_EQ(ports().socket_count(), 3u);
  std::string said = messages().pending().take();
  EXPECT_NE(said.find("3 sockets"), std::string::npos) << said;
  EXPECT_EQ(said.find("3 sockets"), said.rfind("3 sockets")) << "said once";
  std::vector<rtlink::Counter> counters;
  ports().counters(counters);
  std::uint64_t refused = 0;
  for (const rtlink::Counter& c : counters)
    if (std::string(c.name) == "sockets_refused") refused = c.value;
  EXPECT_EQ(refused, 4u);
  EXPECT_EQ(call(calls::kCloseSocket, {static_cast<std::uint32_t>(b)}).r[0], 0u);
  int again = create_socket(6, false);
  EXPECT_GE(again, 0);
  EXPECT_NE(static_cast<std::uint64_t>(static_cast<std::int64_t>(again)), kAllOnes);
}

// The failed open and bind messages go to the message view only, not into
// the kernel's host message ring.
TEST_F(Sockets, OpenAndBindFailuresAreForTheMessageViewOnly) {
  messages().attach_ring(link().shared_block());
  (void)kernel().read_host_messages();
  messages().post_any_thread("ring check\r\n");
  ASSERT_NE(kernel().read_host_messages().find("ring check"), std::string::npos) << "the ring is attached";
  messages().pending().take();
  // A serial port that cannot be opened.
  rtsim::Completion o = call(calls::kOpenSerialPort, {static_cast<std::uint64_t>(1024) << 16 | 5, 9600, 8, 1, 0});
  EXPECT_EQ(o.status, err::kOpenFailed);
  // A bind to a port in use, for both kinds of socket.
  int t1 = create_socket(12, false), t2 = create_socket(13, false);
  std::uint16_t taken = bind_any(t1);
  ASSERT_EQ(::listen(t1, 1), 0);
  EXPECT_EQ(r(call(calls::kBind, {static_cast<std::uint32_t>(t2), 0, taken}), 0), -1);
  int u1 = create_socket(14, true), u2 = create_socket(15, true);
  std::uint16_t utaken = bind_any(u1);
  EXPECT_EQ(r(call(calls::kBind, {static_cast<std::uint32_t>(u2), 0, utaken}), 0), -1);
  const std::string view = messages().pending().take();
  const std::string ring = kernel().read_host_messages();
  for (const std::string& text : {std::string("Open Port:5 to COM1024 failed.\r\n"),
                                  "bind tcp port:" + std::to_string(taken) + " failed.\r\n",
                                  "bind udp port:" + std::to_string(utaken) + " failed.\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(view.find(text), std::string::npos) << view;
    EXPECT_EQ(ring.find(text), std::string::npos) << ring;
  }
  messages().detach_ring();
}

}  // namespace
