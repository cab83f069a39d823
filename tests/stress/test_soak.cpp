// Start/stop soak: many kernel runs in a row, the kernel leaving files,
// searches and sockets open in each (and closing one socket itself); the
// host's descriptors, threads and mappings must come back to where they
// were.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/port_rings.hpp"
#include "hostcall/numbers.hpp"
#include "support/full_host.hpp"

namespace {

namespace calls = hostcall::call;

std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The process's shared mappings (what a kernel run maps: the host-shared
// memory and the windows; the allocator's private arenas, which grow with
// the number of threads that ever ran, are not counted): how many, and
// their bytes.
struct Mappings {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
};
Mappings shared_mappings() {
  Mappings m;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &lo, &hi, perms) != 3 || perms[3] != 's') continue;
    ++m.count;
    m.bytes += hi - lo;
  }
  return m;
}

using Soak = testsupport::FullHost;

TEST_F(Soak, StartStopCyclesLeaveNoDescriptorsOrThreads) {
  const char* env = std::getenv("SOAK_CYCLES");
  const int cycles = env ? std::atoi(env) : 1000;
  write_config("rtlogsave=1\n");
  start_driver();
  init_host();
  auto run_once = [&](int i) {
    ASSERT_EQ(control().start(), 0) << "cycle " << i;
    rtsim::HostCall log;
    log.number = calls::kStartRtLog;
    ASSERT_EQ(kernel().call(0, log).status, 0);
    for (int f = 0; f < 3; ++f) {
      rtsim::HostCall open;
      open.number = calls::kOpenFile;
      open.a[0] = kernel().put_string(home + "/soak" + std::to_string(f) + ".txt");
      open.a[1] = kernel().put_string("ab");
      ASSERT_NE(kernel().call(static_cast<unsigned>(f), open).r[0], 0u);
    }
    rtsim::HostCall find;
    find.number = calls::kFindFirst;
    find.a[0] = kernel().put_string(home + "/soak*.txt");
    find.a[1] = kernel().alloc(320);
    ASSERT_NE(kernel().call(1, find).r[0], ~0ull);
    // The port service with a listening TCP socket left open and a UDP
    // socket closed by the kernel.
    rtsim::PortRings rings(kernel());
    ASSERT_EQ(rings.start(2).status, 0);
    rtsim::HostCall sock;
    sock.number = calls::kCreateSocket;
    sock.v[0] = 1;
    std::uint64_t tcp = kernel().call(2, sock).r[0];
    ASSERT_NE(tcp, ~0ull);
    rtsim::HostCall listen;
    listen.number = calls::kListen;
    listen.v[0] = tcp;
    ASSERT_EQ(kernel().call(2, listen).status, 0);
    sock.v[1] = 1;
    std::uint64_t udp = kernel().call(2, sock).r[0];
    ASSERT_NE(udp, ~0ull);
    rtsim::HostCall close;
    close.number = calls::kCloseSocket;
    close.v[0] = udp;
    ASSERT_EQ(kernel().call(2, close).r[0], 0u);
    kernel().reset_allocations();
    ASSERT_EQ(control().stop(), 0);
    ASSERT_TRUE(wait_idle()) << "cycle " << i;
  };
  // A few runs first: the pool of driver connections grows to the number of
  // threads that talk to the driver at once (each connection is a socket
  // pair and a thread of the in-process driver) and then stays.
  const int warm = cycles < 20 ? 1 : 20;
  for (int i = 0; i < warm; ++i) run_once(i);
  host->tick();
  // Threads that left their loops may still be on their way out.
  auto settled = [](auto count, std::size_t at_most) {
    std::size_t n = count();
    for (int i = 0; i < 100 && n > at_most; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      n = count();
    }
    return n;
  };
  // The in-process driver keeps a copy of every event registered with it
  // until the next stop (a thread may wait once more after the stop
  // request): those are the driver's descriptors, not the host's.
  auto host_fds = [&] { return count_entries("/proc/self/fd") - drv->device(0).registered_events(); };
  auto lowest = [](auto count) {
    std::size_t n = count();
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      n = std::min(n, count());
    }
    return n;
  };
  const std::size_t fds = lowest(host_fds);
  const std::size_t threads = lowest([] { return count_entries("/proc/self/task"); });
  const Mappings maps_before = shared_mappings();
  for (int i = warm; i < cycles && !HasFatalFailure(); ++i) {
    run_once(i);
    if (i % 50 == 0) host->tick();  // the view takes the pending text, as the timer would
  }
  host->tick();
  EXPECT_EQ(host->ctx().files.open_file_records(), 0u);
  EXPECT_EQ(host->ctx().files.open_searches(), 0u);
  EXPECT_EQ(host->ctx().ports.socket_count(), 0u);
  EXPECT_EQ(host->ctx().ports.channel_count(), 0u);
  EXPECT_LE(settled(host_fds, fds), fds);
  EXPECT_LE(settled([] { return count_entries("/proc/self/task"); }, threads), threads);
  // Every run's host-shared memory and windows are unmapped by its stop:
  // the shared mappings are what they were after the first runs.
  const Mappings maps_after = shared_mappings();
  EXPECT_LE(maps_after.count, maps_before.count) << "shared mappings grew";
  EXPECT_LE(maps_after.bytes, maps_before.bytes) << "shared mappings grew";
}

}  // namespace
