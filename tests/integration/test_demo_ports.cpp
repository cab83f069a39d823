// The demonstration kernel program's TCP echo server and UDP listener,
// through the whole host core and the development driver in this process,
// talked to as a user would with nc.
#include <gtest/gtest.h>

#include <string>

#include "support/full_host.hpp"
#include "support/port_host.hpp"

namespace {

using testsupport::Fd;

// A port that was free a moment ago.
std::uint16_t free_port(int type) {
  Fd s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = testsupport::loopback();
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  return testsupport::local_port(s);
}

class DemoPorts : public testsupport::FullHost {
 protected:
  // Lets the host take the console text until it holds `what`.
  bool view_has(const std::string& what, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
      host->tick();
      if (ui.view.find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(DemoPorts, EchoServerAndUdpListener) {
  write_config("");
  const std::uint16_t tcp_port = free_port(SOCK_STREAM), udp_port = free_port(SOCK_DGRAM);
  rtsim::Options o;
  o.dir = driver_dir;
  o.program = "demo";
  o.program_args = {{"tcp_port", std::to_string(tcp_port)}, {"udp_port", std::to_string(udp_port)}};
  drv = std::make_unique<rtsim::Driver>(o);
  init_host();
  ASSERT_EQ(control().start(), 0);
  ASSERT_TRUE(view_has("TCP echo server on port " + std::to_string(tcp_port) + ", UDP listener on port " +
                       std::to_string(udp_port) + "\n"))
      << ui.view;

  Fd c = testsupport::tcp_connect(tcp_port);
  ASSERT_GE(c.fd, 0);
  ASSERT_EQ(::send(c, "hello rt\n", 9, 0), 9);
  EXPECT_EQ(testsupport::read_some(c, 9), "hello rt\n");
  ASSERT_EQ(::send(c, "again\n", 6, 0), 6);
  EXPECT_EQ(testsupport::read_some(c, 6), "again\n");
  c.reset();
  EXPECT_TRUE(view_has("RT kernel: TCP connection on channel 10 closed\n")) << ui.view;

  Fd u = testsupport::udp_peer();
  ASSERT_TRUE(testsupport::udp_send(u, udp_port, "Get id\n"));
  EXPECT_EQ(testsupport::read_some(u, 7), "Get id\n");  // echoed by the host itself
  ASSERT_TRUE(testsupport::udp_send(u, udp_port, "scale 12.5\n"));
  EXPECT_EQ(testsupport::read_some(u, 18), "received 11 bytes\n");
  EXPECT_TRUE(view_has("RT kernel: UDP from 127.0.0.1:" + std::to_string(testsupport::local_port(u)) + ": scale 12.5"))
      << ui.view;
  ASSERT_EQ(control().stop(), 0);
  EXPECT_TRUE(wait_idle());
  EXPECT_EQ(host->ctx().ports.socket_count(), 0u);
}

}  // namespace
