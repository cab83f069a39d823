// The EtherCAT raw frame service: host calls 23 and 24 from a kernel played
// through the development driver, frames from a raw peer on the other end of
// a veth pair, queue 4 read by the kernel's side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ecat/ecat_service.hpp"
#include "hostcall/numbers.hpp"
#include "platform/shm_atomic.hpp"
#include "shell/statistics.hpp"
#include "support/ecat_net.hpp"
#include "support/host_fixture.hpp"
#include "support/host_process.hpp"

namespace {

using namespace testsupport;
namespace call = hostcall::call;

constexpr std::uint8_t kPattern = 0xEE;       // queue 4 bytes the host must not write
constexpr std::uint64_t kR1Before = 0xA1A2A3A4A5A6A7A8ull;
constexpr std::uint64_t kHighGarbage = 0x5A5A5A5A00000000ull;  // above a 32-bit value argument

std::uint64_t code64(std::uint32_t code) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(code))); }

bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  for (int i = 0; i < timeout_ms * 4; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return done();
}

// The byte ranges of a queue 4 entry the frame delivery writes.
struct Range {
  std::size_t at, n;
};
std::vector<Range> written_ranges(const hc::Entry& e) {
  std::size_t len = std::min<std::size_t>(e.data_length, hc::kInlineDataSize);
  return {{offsetof(hc::Entry, posted), sizeof(e.posted)},
          {offsetof(hc::Entry, reserved04), sizeof(e.reserved04)},
          {offsetof(hc::Entry, number), sizeof(e.number)},
          {offsetof(hc::Entry, completion), sizeof(e.completion)},
          {offsetof(hc::Entry, data_length), sizeof(e.data_length)},
          {offsetof(hc::Entry, v) + 0 * sizeof(e.v[0]), sizeof(e.v[0])},
          {offsetof(hc::Entry, v) + 2 * sizeof(e.v[0]), sizeof(e.v[0])},
          {offsetof(hc::Entry, d), len}};
}

// The kernel's side of queue 4: entries taken in ring order. Before an
// entry goes back to the host every byte of it is set to a pattern, so that
// each taken entry shows whether the host wrote anything but its fields.
class Queue4 {
 public:
  explicit Queue4(rtsim::Kernel& k) : k_(k) {}

  struct Taken {
    hc::Entry e;
    bool only_its_fields = false;  // every other byte still holds the pattern
    std::vector<std::uint8_t> frame() const { return {e.d, e.d + std::min<std::size_t>(e.data_length, sizeof e.d)}; }
  };

  void prime() {
    for (hc::Entry& e : k_.queue(hc::kHostPostQueue)->entries) pattern(e);
  }
  std::optional<Taken> take() {
    hc::Entry& e = k_.queue(hc::kHostPostQueue)->entries[next_];
    // Pairs with the host's release of the posted flag.
    if (shm::load_acquire(&e.posted) == 0) return std::nullopt;
    Taken t;
    std::memcpy(&t.e, &e, sizeof e);
    t.only_its_fields = untouched_elsewhere(t.e);
    pattern(e);
    // The entry goes back to the host; pairs with its acquire of the flag.
    shm::publish(&e.posted, std::uint32_t{0});
    next_ = (next_ + 1) % hc::kEntriesPerQueue;
    return t;
  }
  std::optional<Taken> take_wait(int timeout_ms) {
    std::optional<Taken> t;
    wait_until([&] { return (t = take()).has_value(); }, timeout_ms);
    return t;
  }

 private:
  static void pattern(hc::Entry& e) {
    auto* b = reinterpret_cast<std::uint8_t*>(&e);
    std::memset(b + sizeof(e.posted), kPattern, sizeof(e) - sizeof(e.posted));
  }
  static bool untouched_elsewhere(const hc::Entry& e) {
    std::vector<bool> mine(sizeof e, false);
    for (Range r : written_ranges(e))
      for (std::size_t i = r.at; i < r.at + r.n; ++i) mine[i] = true;
    auto* b = reinterpret_cast<const std::uint8_t*>(&e);
    for (std::size_t i = 0; i < sizeof e; ++i)
      if (!mine[i] && b[i] != kPattern) return false;
    return true;
  }
  rtsim::Kernel& k_;
  unsigned next_ = 0;
};

// An EtherCAT frame of n bytes (n >= 16) carrying a sequence number and a tag
// in its first data bytes, the rest a pattern that depends on n.
std::vector<std::uint8_t> numbered_frame(const std::array<std::uint8_t, 6>& src, std::size_t n, std::uint32_t seq,
                                         std::uint8_t tag = 0) {
  std::vector<std::uint8_t> f = ethercat_frame(src, {Datagram{7, tag, seq, {}, 0}});
  f.resize(std::max<std::size_t>(n, 24), 0);
  for (std::size_t i = 24; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(n + i);
  f.resize(n);
  return f;
}
std::uint32_t seq_of(const std::vector<std::uint8_t>& f) {
  return f.size() < 22 ? ~0u : static_cast<std::uint32_t>(f[18] | f[19] << 8 | f[20] << 16 | f[21] << 24);
}

// A kernel run with the frame service, in this process.
class Ecat : public DriverHost {
 protected:
  std::unique_ptr<Queue4> q4;

  void SetUp() override {
    DriverHost::SetUp();
    start_driver();
    run_kernel();
    q4 = std::make_unique<Queue4>(kernel());
    q4->prime();
  }
  void TearDown() override {
    ctx->ecat.close_all(false);
    DriverHost::TearDown();
  }

  ecat::EcatService& svc() { return ctx->ecat; }

  rtsim::Completion open(std::int32_t n, const std::string& name) {
    std::vector<std::uint8_t> d(name.begin(), name.end());
    d.push_back(0);
    return open_raw(n, d);
  }
  rtsim::Completion open_raw(std::int32_t n, std::vector<std::uint8_t> d) {
    rtsim::HostCall c;
    c.number = call::kOpenEthercatAdapter;
    c.v[0] = kHighGarbage | static_cast<std::uint32_t>(n);
    c.d = std::move(d);
    c.r[1] = kR1Before;
    rtsim::Completion done = kernel().call(0, c);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.status, 0);
    return done;
  }
  // Host call 24 with the frame in kernel memory; length and address as given.
  rtsim::Completion send_at(std::int32_t n, std::uint64_t kaddr, std::int32_t length) {
    rtsim::HostCall c;
    c.number = call::kSendEthercatFrame;
    c.a[0] = kaddr;
    c.v[0] = kHighGarbage | static_cast<std::uint32_t>(n);
    c.v[2] = kHighGarbage | static_cast<std::uint32_t>(length);
    rtsim::Completion done = kernel().call(1, c);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.status, 0);
    return done;
  }
  rtsim::Completion send(std::int32_t n, const std::vector<std::uint8_t>& f) {
    std::uint64_t at = kernel().put_bytes(f.data(), f.size());
    return send_at(n, at, static_cast<std::int32_t>(f.size()));
  }
  const ecat::AdapterCounters& counters(std::int32_t n) {
    auto c = svc().adapter_counters(n);
    EXPECT_TRUE(c);
    kept_.push_back(c);
    return *c;
  }
  static std::uint64_t get(const std::atomic<std::uint64_t>& a) { return a.load(); }
  // The host's address of byte 0x18 of queue 4's entry i (the host's mapping).
  std::uint64_t own_record_address(unsigned i) {
    return reinterpret_cast<std::uintptr_t>(&hc::queue_at(region, hc::kHostPostQueue)->entries[i].reserved18[0]);
  }

 private:
  std::vector<std::shared_ptr<const ecat::AdapterCounters>> kept_;
};

// Cases that need the private network skip without it.
class EcatWire : public Ecat {
 protected:
  void SetUp() override {
    if (!private_network_missing().empty()) GTEST_SKIP() << "no private network: " << private_network_missing();
    Ecat::SetUp();
  }
};

// Stops and joins a helper thread however the test ends.
struct Joined {
  std::atomic<bool>& done;
  std::thread& t;
  ~Joined() {
    done = true;
    if (t.joinable()) t.join();
  }
};

// ---------------------------------------------------------------- calls

TEST_F(Ecat, ArgumentsUnknownNamesAndEmptySlots) {
  std::vector<std::uint8_t> unterminated(hc::kInlineDataSize, 'x');
  struct OpenCase {
    const char* what;
    std::int32_t n;
    std::vector<std::uint8_t> d;
    std::uint64_t r0;
  } opens[] = {
      {"number -1", -1, {'r', 't', 'e', 'c', 'a', 't', '0', 0}, 3206},
      {"number 16", 16, {'r', 't', 'e', 'c', 'a', 't', '0', 0}, 3206},
      {"unknown name", 3, {'n', 'o', '-', 's', 'u', 'c', 'h', 0}, code64(ecat::kNoSuchAdapter)},
      {"empty name", 3, {0}, code64(ecat::kNoSuchAdapter)},
      {"name without its NUL", 3, unterminated, code64(ecat::kNoSuchAdapter)},
  };
  for (const OpenCase& c : opens) {
    SCOPED_TRACE(c.what);
    rtsim::Completion r = open_raw(c.n, c.d);
    EXPECT_EQ(r.r[0], c.r0);
    EXPECT_EQ(r.r[1], kR1Before) << "R1 is written only on success";
    EXPECT_FALSE(svc().is_open(3));
  }
  EXPECT_EQ(open(3, "no-such").r[0], 0xFFFFFFFF98110000ull);  // sign-extended

  std::vector<std::uint8_t> f(1519, 0x11);
  std::uint64_t at = kernel().put_bytes(f.data(), f.size());
  struct SendCase {
    const char* what;
    std::int32_t n, length;
    std::uint64_t addr;
    std::uint64_t r0;
  } sends[] = {
      {"number -1", -1, 60, at, 3206},         {"number 16", 16, 60, at, 3206},
      {"1519 bytes", 0, 1519, at, 3206},       {"negative length", 0, -1, at, 3206},
      {"empty slot", 0, 60, at, 0},            {"empty slot, 1518 bytes", 15, 1518, at, 0},
      {"empty slot, bad address", 2, 60, 0x10, 0},
  };
  for (const SendCase& c : sends) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send_at(c.n, c.addr, c.length).r[0], c.r0);
  }
}

TEST_F(Ecat, PacketLibraryMissing) {
  for (const char* lib : {"/nonexistent/libpcap.so", "libz.so.1"}) {  // absent; present without the entry points
    SCOPED_TRACE(lib);
    svc().set_packet_library(lib);
    EXPECT_EQ(open(4, "rtecat0").r[0], code64(ecat::kNoPacketLibrary));
    EXPECT_FALSE(svc().is_open(4));
  }
}

// ---------------------------------------------------------------- on the wire

TEST_F(EcatWire, OpenAnswersTheMacAndASecondOpenIs212) {
  rtsim::Completion r = open(5, host_end(0));
  ASSERT_EQ(r.r[0], 0u);
  std::uint8_t r1[8];
  std::memcpy(r1, &r.r[1], 8);
  std::array<std::uint8_t, 6> mac = interface_mac(host_end(0));
  EXPECT_EQ(0, std::memcmp(r1, mac.data(), 6));
  EXPECT_EQ(r1[6], 0xA2);  // bytes 6 and 7 keep what the kernel wrote
  EXPECT_EQ(r1[7], 0xA1);

  EXPECT_EQ(open(5, host_end(1)).r[0], 212u);
  EXPECT_EQ(open(5, host_end(0)).r[0], 212u);
  // The first adapter is untouched: it still delivers with its number.
  RawPort peer(peer_end(0));
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.send(numbered_frame(interface_mac(peer_end(0)), 60, 1)));
  auto t = q4->take_wait(3000);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->e.v[0], 5u);
}

TEST_F(EcatWire, DeliversEthercatFramesAndNothingElse) {
  ASSERT_EQ(open(5, host_end(0)).r[0], 0u);
  RawPort peer(peer_end(0));
  ASSERT_TRUE(peer.ok());
  auto src = interface_mac(peer_end(0));
  std::vector<std::uint8_t> ipv4 = numbered_frame(src, 60, 9), arp = numbered_frame(src, 60, 9);
  ipv4[12] = 0x08, ipv4[13] = 0x00;
  arp[12] = 0x08, arp[13] = 0x06;
  std::vector<std::uint8_t> vlan = numbered_frame(src, 64, 9);  // 802.1Q tag before the EtherCAT type
  std::vector<std::uint8_t> tag = {0x81, 0x00, 0x00, 0x05};
  vlan.insert(vlan.begin() + 12, tag.begin(), tag.end());
  std::vector<std::vector<std::uint8_t>> wanted = {numbered_frame(src, 60, 1), numbered_frame(src, 1514, 2),
                                                    numbered_frame(src, 2048, 3)};
  for (const auto& f : {ipv4, arp, vlan, wanted[0], ipv4, wanted[1], wanted[2]}) ASSERT_TRUE(peer.send(f));

  for (unsigned i = 0; i < wanted.size(); ++i) {
    SCOPED_TRACE(i);
    auto t = q4->take_wait(3000);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->e.number, call::kSendEthercatFrame);
    EXPECT_EQ(t->e.data_length, wanted[i].size());
    EXPECT_EQ(t->e.v[0], 5u);
    EXPECT_EQ(t->e.v[2], wanted[i].size());
    EXPECT_EQ(t->e.reserved04, 0u);
    EXPECT_EQ(t->e.completion, own_record_address(i));
    EXPECT_EQ(t->frame(), wanted[i]);
    EXPECT_TRUE(t->only_its_fields);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(q4->take()) << "only EtherCAT frames are delivered";
  const auto& c = counters(5);
  EXPECT_EQ(get(c.delivered), 3u);
  EXPECT_EQ(get(c.queue_full), 0u);
  EXPECT_EQ(get(c.received), get(c.delivered) + get(c.not_ethercat));
}

TEST_F(EcatWire, FullQueue4DropsCountsAndStillNotifies) {
  ASSERT_EQ(open(0, host_end(0)).r[0], 0u);
  RawPort peer(peer_end(0));
  auto src = interface_mac(peer_end(0));
  const auto& c = counters(0);
  for (std::uint32_t i = 0; i < 39; ++i) ASSERT_TRUE(peer.send(numbered_frame(src, 60, i)));
  ASSERT_TRUE(wait_until([&] { return get(c.delivered) + get(c.queue_full) == 39; }));
  // A frame that finds queue 4 full still wakes the kernel.
  std::uint64_t notes = drv->device(0).notify_count();
  ASSERT_TRUE(peer.send(numbered_frame(src, 60, 39)));
  ASSERT_TRUE(wait_until([&] { return get(c.queue_full) == 8; }));
  EXPECT_TRUE(wait_until([&] { return drv->device(0).notify_count() > notes; }))
      << "the kernel is notified of dropped frames too";
  EXPECT_EQ(get(c.received), 40u);
  EXPECT_EQ(get(c.delivered), 32u);
  for (std::uint32_t i = 0; i < 32; ++i) {
    auto t = q4->take();
    ASSERT_TRUE(t);
    EXPECT_EQ(seq_of(t->frame()), i);
  }
  EXPECT_FALSE(q4->take());
  for (std::uint32_t i = 40; i < 43; ++i) ASSERT_TRUE(peer.send(numbered_frame(src, 60, i)));
  for (std::uint32_t i = 40; i < 43; ++i) {
    auto t = q4->take_wait(3000);
    ASSERT_TRUE(t);
    EXPECT_EQ(seq_of(t->frame()), i);
  }
  EXPECT_EQ(get(c.delivered), 35u);
}

TEST_F(EcatWire, SendsFramesUpTo1518BytesAndNeverLoopsThemBack) {
  ASSERT_EQ(open(0, host_end(0)).r[0], 0u);
  RawPort peer(peer_end(0));
  auto mac = interface_mac(host_end(0));
  std::vector<std::uint8_t> small = numbered_frame(mac, 60, 1), largest = numbered_frame(mac, 1518, 2),
                            over = numbered_frame(mac, 1519, 3);
  EXPECT_EQ(send(0, small).r[0], 0u);
  EXPECT_EQ(peer.receive(3000), small);
  EXPECT_EQ(send(0, largest).r[0], 0u);
  EXPECT_EQ(peer.receive(3000), largest);
  EXPECT_EQ(send(0, over).r[0], 3206u);
  EXPECT_EQ(send(7, small).r[0], 0u) << "an empty slot sends nothing and says 0";
  EXPECT_EQ(send_at(0, 0x10, 60).r[0], 3206u) << "a frame outside the kernel's memory";
  EXPECT_FALSE(peer.receive(200)) << "nothing else reached the wire";
  const auto& c = counters(0);
  EXPECT_EQ(get(c.sent), 2u);
  EXPECT_EQ(get(c.send_failed), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(get(c.received), 0u) << "the host's own frames are not received";
  EXPECT_FALSE(q4->take());
}

// A master's cycle: a frame out through host call 24, through one slave on
// the peer's side, back into queue 4 with its working counters raised.
TEST_F(EcatWire, FramesComeBackThroughASlave) {
  ASSERT_EQ(open(2, host_end(0)).r[0], 0u);
  RawPort peer(peer_end(0));
  std::atomic<bool> done{false};
  std::thread slave([&] {
    while (!done.load()) {
      auto f = peer.receive(50);
      if (f && pass_through_slave(*f)) peer.send(*f);
    }
  });
  Joined guard{done, slave};
  auto mac = interface_mac(host_end(0));
  for (std::uint8_t i = 0; i < 100; ++i) {
    SCOPED_TRACE(static_cast<int>(i));
    std::vector<std::uint8_t> out =
        ethercat_frame(mac, {Datagram{7, i, 0x130, {0, 0}, 0}, Datagram{1, static_cast<std::uint8_t>(i + 1), 0x10, {1, 2, 3, 4}, 5}});
    ASSERT_EQ(send(2, out).r[0], 0u);
    auto t = q4->take_wait(3000);
    ASSERT_TRUE(t);
    std::vector<std::uint8_t> back = out;
    ASSERT_TRUE(pass_through_slave(back));
    EXPECT_EQ(t->frame(), back);
    EXPECT_EQ(t->e.v[0], 2u);
  }
}

// Frames of every length from 0 to 9000 bytes, runts, jumbo frames and
// VLAN-tagged frames: only EtherCAT frames up to 2048 bytes are delivered,
// every longer one is counted, nothing lands outside its entry.
TEST_F(EcatWire, FramesOfEveryLength) {
  ASSERT_EQ(open(1, host_end(0)).r[0], 0u);
  RawPort peer(peer_end(0));
  auto src = interface_mac(peer_end(0));
  const auto& c = counters(1);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> taken{0}, bad{0};
  std::thread kernel_side([&] {
    while (!done.load()) {
      auto t = q4->take_wait(20);
      if (!t) continue;
      // The peer numbers each frame with its length.
      std::vector<std::uint8_t> f = t->frame();
      std::vector<std::uint8_t> want =
          numbered_frame(src, std::max<std::size_t>(f.size(), 16), static_cast<std::uint32_t>(f.size()));
      want.resize(f.size());
      bool ok = t->only_its_fields && t->e.v[2] == t->e.data_length && f.size() >= 14 && f.size() <= 2048 &&
                f == want && f[12] == 0x88 && f[13] == 0xA4;
      if (!ok) bad.fetch_add(1);
      taken.fetch_add(1);
    }
  });
  Joined guard{done, kernel_side};
  std::uint64_t sent_ecat = 0, sent_long = 0, vlan_short = 0, vlan_long = 0;
  for (std::size_t n = 0; n <= 9000; ++n) {
    std::vector<std::uint8_t> f = numbered_frame(src, std::max<std::size_t>(n, 16), static_cast<std::uint32_t>(n));
    f.resize(n);
    if (!peer.send(f)) continue;  // a runt the interface refuses
    // One frame at a time: no drop may hide a fault.
    if (n >= 14 && n <= 2048) {
      ++sent_ecat;
      EXPECT_TRUE(wait_until([&] { return taken.load() >= sent_ecat; }, 3000)) << "frame of " << n << " bytes";
    } else if (n > 2048) {
      ++sent_long;
      EXPECT_TRUE(wait_until([&] { return get(c.too_long) >= sent_long; }, 3000)) << "frame of " << n << " bytes";
    }
    if (n % 97 == 0 && n >= 16 && n + 4 <= 9000) {
      std::vector<std::uint8_t> v = numbered_frame(src, n, static_cast<std::uint32_t>(n));
      std::vector<std::uint8_t> tag = {0x81, 0x00, 0x00, 0x07};
      v.insert(v.begin() + 12, tag.begin(), tag.end());
      if (peer.send(v)) ++(v.size() <= 2048 ? vlan_short : vlan_long);
    }
  }
  ASSERT_TRUE(wait_until([&] { return taken.load() >= sent_ecat; }, 10000));
  done = true;
  kernel_side.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(taken.load(), sent_ecat);
  EXPECT_EQ(get(c.delivered), sent_ecat);
  // Tagged frames may pass the capture's EtherType filter (the tag is taken
  // off before it and put back for the host); then they are counted, never
  // delivered.
  EXPECT_GE(get(c.too_long), sent_long);
  EXPECT_LE(get(c.too_long), sent_long + vlan_long);
  EXPECT_LE(get(c.not_ethercat), vlan_short);
  EXPECT_EQ(get(c.queue_full), 0u);
  EXPECT_EQ(get(c.received), get(c.delivered) + get(c.too_long) + get(c.not_ethercat));
  EXPECT_GT(sent_long, 6900u);

  // Still up and serving.
  ASSERT_TRUE(peer.send(numbered_frame(src, 60, 77)));
  auto t = q4->take_wait(3000);
  ASSERT_TRUE(t);
  EXPECT_EQ(seq_of(t->frame()), 77u);
}

// 100,000 frames as fast as the peer can send them, the kernel's side taking
// entries as it can: every frame is delivered or counted as dropped where it
// was dropped, and the delivered ones arrive whole and in order.
TEST_F(EcatWire, BurstOf100000FramesEveryDropCounted) {
  constexpr std::uint32_t kFrames = 100000;
  ASSERT_EQ(open(0, host_end(0)).r[0], 0u);
  RawPort peer(peer_end(0));
  auto src = interface_mac(peer_end(0));
  std::uint64_t if_drops0 = interface_drops(host_end(0)) + interface_drops(peer_end(0));
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> taken{0}, bad{0}, out_of_order{0};
  std::thread kernel_side([&] {
    std::int64_t last = -1;
    while (!done.load()) {
      auto t = q4->take_wait(5);
      if (!t) continue;
      std::vector<std::uint8_t> f = t->frame();
      std::int64_t s = seq_of(f);
      if (!t->only_its_fields || f != numbered_frame(src, 60, static_cast<std::uint32_t>(s))) bad.fetch_add(1);
      if (s <= last) out_of_order.fetch_add(1);
      last = s;
      taken.fetch_add(1);
    }
  });
  Joined guard{done, kernel_side};
  std::uint32_t sent = 0;
  for (std::uint32_t i = 0; i < kFrames; ++i) sent += peer.send(numbered_frame(src, 60, i)) ? 1 : 0;
  EXPECT_EQ(sent, kFrames);
  const auto& c = counters(0);
  // Quiet for 300 ms: everything that will arrive has arrived.
  std::uint64_t last = ~0ull;
  for (int i = 0; i < 200 && get(c.received) != last; ++i) {
    last = get(c.received);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(wait_until([&] { return taken.load() == get(c.delivered); }));
  done = true;
  kernel_side.join();
  svc().close_all(false);  // the capture's last drop count
  std::uint64_t if_drops = interface_drops(host_end(0)) + interface_drops(peer_end(0)) - if_drops0;
  EXPECT_EQ(get(c.received), get(c.delivered) + get(c.queue_full));
  EXPECT_EQ(get(c.received) + get(c.capture_dropped) + if_drops, sent)
      << "received " << get(c.received) << ", capture dropped " << get(c.capture_dropped) << ", interface dropped "
      << if_drops;
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(out_of_order.load(), 0u);
  EXPECT_GT(get(c.delivered), 0u);
  // Still up: the slot opens again and delivers.
  ASSERT_TRUE(svc()
                  .start(rtlink::Run{link(), messages(), ctx->control.settings, link().shared_block(), link().device(),
                                     static_cast<std::uint8_t*>(host_shared), region})
                  .ok());
  ASSERT_EQ(open(0, host_end(0)).r[0], 0u);
  ASSERT_TRUE(peer.send(numbered_frame(src, 60, 7)));
  std::optional<Queue4::Taken> t;
  ASSERT_TRUE(wait_until([&] { return (t = q4->take()) && seq_of(t->frame()) == 7; }, 3000));
}

// Two adapters deliver into the one queue 4 at the same time: every entry
// whole, each adapter's frames in their order under its own number.
TEST_F(EcatWire, TwoAdaptersShareQueue4) {
  constexpr std::uint32_t kEach = 3000;
  ASSERT_EQ(open(0, host_end(0)).r[0], 0u);
  ASSERT_EQ(open(1, host_end(1)).r[0], 0u);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> bad{0};
  std::int64_t last[2] = {-1, -1};
  std::uint64_t got[2] = {0, 0};
  std::array<std::array<std::uint8_t, 6>, 2> src = {interface_mac(peer_end(0)), interface_mac(peer_end(1))};
  std::thread kernel_side([&] {
    while (!done.load()) {
      auto t = q4->take_wait(5);
      if (!t) continue;
      std::uint64_t a = t->e.v[0];
      std::vector<std::uint8_t> f = t->frame();
      if (a > 1 || !t->only_its_fields || f.size() < 24 || f[17] != a ||
          f != numbered_frame(src[a], 60, seq_of(f), static_cast<std::uint8_t>(a))) {
        bad.fetch_add(1);
        continue;
      }
      if (static_cast<std::int64_t>(seq_of(f)) <= last[a]) bad.fetch_add(1);
      last[a] = seq_of(f);
      ++got[a];
    }
  });
  Joined guard{done, kernel_side};
  std::vector<std::thread> peers;
  for (std::uint8_t a = 0; a < 2; ++a)
    peers.emplace_back([&, a] {
      RawPort peer(peer_end(a));
      for (std::uint32_t i = 0; i < kEach; ++i) {
        peer.send(numbered_frame(src[a], 60, i, a));
        if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  for (auto& p : peers) p.join();
  const auto& c0 = counters(0);
  const auto& c1 = counters(1);
  ASSERT_TRUE(wait_until([&] {
    return get(c0.received) + get(c0.capture_dropped) >= kEach && get(c1.received) + get(c1.capture_dropped) >= kEach;
  }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  done = true;
  kernel_side.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(got[0], get(c0.delivered));
  EXPECT_EQ(got[1], get(c1.delivered));
  EXPECT_EQ(get(c0.received), get(c0.delivered) + get(c0.queue_full));
  EXPECT_EQ(get(c1.received), get(c1.delivered) + get(c1.queue_full));
  EXPECT_GT(got[0], 0u);
  EXPECT_GT(got[1], 0u);
}

TEST_F(EcatWire, StopClosesEveryAdapterAndReportsItsCounters) {
  ASSERT_EQ(open(0, host_end(0)).r[0], 0u);
  ASSERT_EQ(open(3, host_end(1)).r[0], 0u);
  RawPort peer(peer_end(0));
  auto src = interface_mac(peer_end(0));
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(peer.send(numbered_frame(src, 60, i)));
  ASSERT_TRUE(wait_until([&] { return get(counters(0).delivered) == 3; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q4->take());
  EXPECT_EQ(send(0, numbered_frame(interface_mac(host_end(0)), 60, 9)).r[0], 0u);
  ASSERT_TRUE(peer.receive(3000));

  std::string json = shell::statistics_answer(*ctx, "json");
  EXPECT_NE(json.find("\"adapter0_delivered\":3"), std::string::npos) << json;
  EXPECT_NE(json.find("\"adapter0_sent\":1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"adapter3_received\":0"), std::string::npos) << json;

  (void)messages().pending().take();
  svc().stop();
  EXPECT_FALSE(svc().is_open(0));
  EXPECT_FALSE(svc().is_open(3));
  std::string text = messages().pending().take();
  EXPECT_NE(text.find("EtherCAT adapter 0 (rtecat0): 3 frames received, 3 delivered, 0 dropped (queue 4 full)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("1 sent, 0 send failures"), std::string::npos) << text;
  EXPECT_NE(text.find("EtherCAT adapter 3 (rtecat1): 0 frames received"), std::string::npos) << text;
  // Closed: nothing is sent or delivered, and no adapter opens until the next run.
  EXPECT_EQ(send(0, numbered_frame(interface_mac(host_end(0)), 60, 10)).r[0], 0u);
  EXPECT_FALSE(peer.receive(200));
  ASSERT_TRUE(peer.send(numbered_frame(src, 60, 4)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(q4->take()) << "a closed adapter delivers nothing";
  EXPECT_EQ(open(0, host_end(0)).r[0], 212u);
}

// An adapter whose interface goes away while open: its capture ends with a
// message, host call 24 answers 18 (nothing sent, counted); once the
// interface is back the adapter opens again by itself under its number,
// delivers and sends; the stop still closes it.
TEST_F(EcatWire, AdapterThatVanishesIsOpenedAgainWhenItReturns) {
  const std::string host = host_end(2), peer_if = peer_end(2);
  struct Case {
    const char* what;
    std::string gone, back;
  } cases[] = {
      {"removed and made again", "ip link del " + host,
       "ip link add " + host + " mtu 9000 type veth peer name " + peer_if + " mtu 9000 && ip link set " + host +
           " up && ip link set " + peer_if + " up"},
      {"taken down and up again", "ip link set " + host + " down", "ip link set " + host + " up"},
  };
  ASSERT_EQ(open(4, host).r[0], 0u);
  const auto& c = counters(4);
  std::uint64_t rounds = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    (void)messages().pending().take();
    ASSERT_EQ(std::system(k.gone.c_str()), 0);
    std::string text;
    ASSERT_TRUE(wait_until([&] {
      text += messages().pending().take();
      return text.find("EtherCAT adapter 4 (rtecat2): receiving ended") != std::string::npos;
    })) << text;
    const std::uint64_t failed = get(c.send_failed), sent = get(c.sent);
    EXPECT_EQ(send(4, numbered_frame(interface_mac(host_end(0)), 60, 1)).r[0], code64(ecat::kSendNotOpen))
        << "a send on a gone adapter answers failure";
    EXPECT_EQ(get(c.send_failed), failed + 1);
    EXPECT_EQ(get(c.sent), sent);
    EXPECT_TRUE(svc().is_open(4));
    EXPECT_EQ(open(4, host).r[0], 212u) << "the slot keeps its adapter";

    ASSERT_EQ(std::system(k.back.c_str()), 0);
    ASSERT_TRUE(wait_until([&] {
      text += messages().pending().take();
      return text.find("EtherCAT adapter 4 (rtecat2) is back") != std::string::npos;
    })) << text;
    ++rounds;
    RawPort peer(peer_if);
    ASSERT_TRUE(peer.ok());
    auto src = interface_mac(peer_if);
    ASSERT_TRUE(peer.send(numbered_frame(src, 60, 50)));
    auto t = q4->take_wait(3000);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->e.v[0], 4u);
    EXPECT_EQ(seq_of(t->frame()), 50u);
    auto out = numbered_frame(interface_mac(host), 60, 51);
    EXPECT_EQ(send(4, out).r[0], 0u);
    EXPECT_EQ(peer.receive(3000), out);
  }
  EXPECT_EQ(get(c.lost), rounds);
  EXPECT_EQ(get(c.reopened), rounds);
  svc().stop();
  EXPECT_FALSE(svc().is_open(4));
}

// The rthost program: the adapter's counters through rthostctl, and in the
// message view when the kernel stops.
class EcatHostProcess : public HostProcess {
 protected:
  void SetUp() override {
    if (!private_network_missing().empty()) GTEST_SKIP() << "no private network: " << private_network_missing();
    HostProcess::SetUp();
  }
};

TEST_F(EcatHostProcess, CountersThroughRthostctlAndInTheMessageView) {
  write_config("");
  start_driver();
  output = tmp.file("host-output.txt");
  spawn();
  ASSERT_EQ(shell::control_request(shell::kMsgOutsideControl, 1, 0), 0);  // start
  rtsim::HostCall o;
  o.number = call::kOpenEthercatAdapter;
  o.v[0] = 2;
  const std::string name = host_end(0);
  o.d.assign(name.begin(), name.end());
  o.d.push_back(0);
  rtsim::Completion r = kernel().call(0, o);
  ASSERT_TRUE(r.done);
  ASSERT_EQ(r.r[0], 0u);

  RawPort peer(peer_end(0));
  auto src = interface_mac(peer_end(0));
  for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(peer.send(numbered_frame(src, 60, i)));
  for (std::uint32_t i = 0; i < 5; ++i) {
    std::optional<hc::Entry> e;
    ASSERT_TRUE(wait_until([&] { return (e = kernel().take_host_post()).has_value(); }, 3000));
    EXPECT_EQ(e->v[0], 2u);
  }
  auto frame = numbered_frame(interface_mac(host_end(0)), 60, 1);
  for (int i = 0; i < 4; ++i) {
    rtsim::HostCall s;
    s.number = call::kSendEthercatFrame;
    s.a[0] = kernel().put_bytes(frame.data(), frame.size());
    s.v[0] = 2;
    s.v[2] = frame.size();
    ASSERT_EQ(kernel().call(1, s).r[0], 0u);
    ASSERT_TRUE(peer.receive(3000));
  }
  auto [json, st] = rthostctl({"stats", "--json"});
  ASSERT_EQ(st, 0) << json;
  EXPECT_NE(json.find("\"adapter2_delivered\":5"), std::string::npos) << json;
  EXPECT_NE(json.find("\"adapter2_sent\":4"), std::string::npos) << json;
  EXPECT_NE(json.find("\"adapter2_queue_full\":0"), std::string::npos) << json;

  ::kill(pid, SIGTERM);
  int status = reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string view = read_file(output);
  EXPECT_NE(view.find("EtherCAT adapter 2 (rtecat0): 5 frames received, 5 delivered"), std::string::npos) << view;
  EXPECT_NE(view.find("4 sent, 0 send failures"), std::string::npos) << view;
}

}  // namespace
