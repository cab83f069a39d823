// Discovery, translation and the host-call ring against the development
// driver, with the kernel posting real entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hostcall/call.hpp"
#include "hostcall/numbers.hpp"
#include "platform/errors.hpp"
#include "platform/shm_atomic.hpp"
#include "rtlink/crash_dump.hpp"
#include "rtlink/host_messages.hpp"
#include "support/host_fixture.hpp"

namespace {

using testsupport::DriverHost;
namespace calls = hostcall::call;

// Numbers no service uses, for the test handlers.
constexpr std::uint32_t kTestOrderCall = 11;
constexpr std::uint32_t kTestDereferenceCall = 12;

using Discovery = DriverHost;

TEST_F(Discovery, NoDriverGivesNoCards) {
  // An empty directory is no error: discovery succeeds with an empty list.
  EXPECT_EQ(link().discover(tmp.file("no-driver")), 0);
  EXPECT_EQ(link().card_count, 0u);
  EXPECT_FALSE(link().device());
}

TEST_F(Discovery, TwoDevicesDriveOnlyTheFirst) {
  rtsim::DeviceOptions d;
  d.real_cards = 2;
  start_driver(2, d);
  ASSERT_EQ(link().discover(tmp.path()), 0);
  ASSERT_EQ(link().card_count, 2u);
  const auto& first = link().cards[0];
  const auto& second = link().cards[1];
  EXPECT_TRUE(first.handle_kept);
  EXPECT_TRUE(first.device);
  EXPECT_NE(first.shared_block, nullptr);
  // The second device is only described. Its data was copied out and nothing of it stays open or
  // mapped.
  EXPECT_FALSE(second.handle_kept);
  EXPECT_FALSE(second.device);
  EXPECT_EQ(second.shared_block, nullptr);
  EXPECT_EQ(second.interface_index, 1u);
  EXPECT_EQ(second.real_count, 2u);  // copied from its own shared block
  EXPECT_EQ(second.serial_number[1], 10000u + 1 + 100);
  EXPECT_EQ(link().device()->path(), drv->device(0).socket_path());
  EXPECT_EQ(link().shared_block().base(), first.shared_block);
  // Counted before and after, so that only this notification is judged. It must reach the first
  // device and leave the second one's count unchanged.
  std::uint64_t before = drv->device(1).ioctl_count(rtproto::IOCTL_RT_NOTIFY);
  EXPECT_EQ(link().notify_kernel(), 0);
  EXPECT_EQ(drv->device(1).ioctl_count(rtproto::IOCTL_RT_NOTIFY), before);
  EXPECT_EQ(drv->device(0).ioctl_count(rtproto::IOCTL_RT_NOTIFY), 1u);
}

TEST_F(Discovery, SameIdentityEndsTheList) {
  rtsim::DeviceOptions d;
  // All three devices report the same identity, so the second already repeats the first and the
  // list ends with one card.
  d.identity = 42;
  start_driver(3, d);
  ASSERT_EQ(link().discover(tmp.path()), 0);
  EXPECT_EQ(link().card_count, 1u);
}

TEST_F(Discovery, WrongMagicSetsMismatchAndWritesNothing) {
  rtsim::DeviceOptions d;
  d.layout_magic = 420132;
  start_driver(1, d);
  // This view goes through the driver's own mapping, so the test sees the block without the host's
  // help.
  sb::View kernel_view(drv->device(0).shared_block()->view);
  // A successful discovery leaves 0 in this field, so a value of 77 would reveal the write.
  kernel_view.set(sb::kBuildStamp, 77);
  // A copy of the first 0x7000 bytes, compared afterwards to prove that the host changed nothing
  // in them.
  std::vector<std::uint8_t> before(kernel_view.base(), kernel_view.base() + 0x7000);
  ASSERT_EQ(link().discover(tmp.path()), 0);
  ASSERT_EQ(link().card_count, 1u);
  EXPECT_TRUE(link().cards[0].version_mismatch);
  EXPECT_EQ(link().cards[0].real_count, 0u);
  EXPECT_EQ(std::memcmp(before.data(), kernel_view.base(), before.size()), 0);
  EXPECT_EQ(link().card_refresh(), err::kLayoutMismatch);
}

TEST_F(Discovery, GoodMagicMarksTheBlock) {
  start_driver();
  ASSERT_EQ(link().discover(tmp.path()), 0);
  sb::View v = link().shared_block();
  EXPECT_EQ(v.get(sb::kHostMagic), sb::kHostInterfaceMagic);
  EXPECT_EQ(v.get(sb::kBuildStamp), 0u);
  EXPECT_EQ(link().cards[0].real_count, 1u);
  EXPECT_EQ(link().card_refresh(), 0);
}

TEST_F(Discovery, RepeatedDiscoveryReopensButNotWhileRunning) {
  start_driver();
  ASSERT_EQ(link().discover(tmp.path()), 0);
  // A weak pointer does not keep the old device alive, so expired() shows whether the host really
  // released it.
  std::weak_ptr<rtlinkio::RtDevice> first = link().device();
  ASSERT_EQ(link().discover(tmp.path()), 0);
  EXPECT_TRUE(first.expired());  // the old handle was closed
  auto second = link().device();
  // Only the flag is set; no kernel runs. It alone must turn the next discovery into a refresh.
  link().rt_running.store(true);
  // Changed on the driver's side, so that the refresh has something new to pick up.
  sb::View(drv->device(0).shared_block()->view).set(sb::kRealCardCount, 3);
  EXPECT_EQ(link().discover(tmp.path()), 0);
  EXPECT_EQ(link().device(), second);  // only a refresh
  EXPECT_EQ(link().cards[0].real_count, 3u);
  // Cleared again, because there is no kernel run for the teardown to end.
  link().rt_running.store(false);
}

TEST(CardRefresh, WithoutSharedBlockIs225) {
  rtlink::Link l;
  EXPECT_EQ(l.card_refresh(), err::kNoDevice);
}

using Translation = DriverHost;

TEST_F(Translation, WindowBoundariesAndGuard) {
  start_driver();
  run_kernel(false);
  sb::View v = link().shared_block();
  const std::uint64_t base = 0xC00000000ull, size = v.get(sb::kKernelWindowSize);
  const std::uint64_t host = v.get(sb::kKernelWindowHost), off = v.get(sb::kOutsideWindowOffset);
  struct Case {
    // Inside the window an address becomes host + (kaddr - base); outside it, kaddr + off. The
    // window includes its first byte and excludes base + size.
    std::uint64_t kaddr, expect;
  } cases[] = {
      {base, host},
      {base + size - 1, host + size - 1},
      {base + size, base + size + off},  // exactly the end: outside path
      {base - 1, base - 1 + off},        // below the base: outside path
      {0, off},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.kaddr);
    EXPECT_EQ(rtlink::translate(v, c.kaddr), c.expect);
  }
  hostcall::KernelMemory mem(v);
  // The guard turns away the start of the window up to and including base + 0x100000. The next
  // byte, base + 0x100001, is the first one it translates.
  EXPECT_EQ(mem.guarded(base + 0x100000), nullptr);
  EXPECT_EQ(mem.guarded(base + 0x100001), reinterpret_cast<void*>(host + 0x100001));
  EXPECT_EQ(mem.guarded(base), nullptr);
  EXPECT_NE(mem.guarded(0xC40000000ull), nullptr);
  // One byte past the data window is refused, as is the address just below the kernel window,
  // although translate() would give a value for both.
  EXPECT_EQ(mem.guarded(0xC40000000ull + v.get(sb::kDataWindowSize)), nullptr);
  EXPECT_EQ(mem.guarded(base - 1), nullptr);
  // A range may fill the data window exactly; one byte more and the whole range is refused.
  EXPECT_EQ(mem.guarded_range(0xC40000000ull, v.get(sb::kDataWindowSize)), reinterpret_cast<void*>(0xC40000000ull + off));
  EXPECT_EQ(mem.guarded_range(0xC40000000ull, v.get(sb::kDataWindowSize) + 1), nullptr);
}

// ---------------------------------------------------------------- the ring

class Ring : public DriverHost {
 protected:
  // Atomic, because handlers can run on a service thread while the test reads the results.
  static inline std::atomic<int> order_seen[64];
  static inline std::atomic<int> order_next{0};
  // Notes at which place an entry was served and returns twice its value. The entry with v(0) = 4,
  // served fifth, stores 4 in order_seen[4] and returns 8. The remainder keeps the index within
  // the 64 slots.
  static std::int32_t record_order(Ring&, hostcall::Call& c) {
    order_seen[c.v(0) % 64].store(order_next.fetch_add(1));
    c.set_r0(static_cast<std::int64_t>(c.v(0) * 2));
    return 0;
  }
  static std::int32_t dereference_a0(Ring&, hostcall::Call& c) {
    // Written before the read that may fault, so a test can see that earlier results survive the
    // fault.
    c.set_r(1, 5);
    // volatile keeps the compiler from dropping or moving the read, which is the whole point of
    // this handler.
    c.set_r0(static_cast<std::int64_t>(*c.address_as<volatile std::uint64_t>(0)));
    return 0;
  }
  void SetUp() override {
    // The base class goes first, as the handlers are entered into the table it provides.
    DriverHost::SetUp();
    table().set<&Ring::record_order>(kTestOrderCall, "test: order", *this);
    table().set<&Ring::dereference_a0>(kTestDereferenceCall, "test: dereference", *this);
    // The counter is static and would otherwise carry on from the previous test.
    order_next = 0;
  }
};

TEST_F(Ring, FixedHostCalls) {
  start_driver();
  run_kernel();
  struct Case {
    std::uint32_t number;
    std::int32_t status;
    std::uint64_t r0;
  } cases[] = {{calls::kNotSupported8, 0, 3205},
               {calls::kNotSupported49, 0, 3205},
               {calls::kNoOperation25, 0, 0},
               {calls::kNoOperation37, 0, 0},
               {calls::kLookUpNamed, 0, static_cast<std::uint64_t>(-1)}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.number);
    rtsim::HostCall call;
    call.number = c.number;
    // A value no case expects, so a result of 0 can come only from the host having written it.
    call.r[0] = 0xABCDEF;
    call.a[0] = kernel().put_string("ky_anything");
    auto done = kernel().call(0, call);
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.r[0], c.r0);
  }
}

TEST_F(Ring, UnknownNumbersLeaveReturnFieldsAlone) {
  start_driver();
  run_kernel();
  // The list takes in the smallest and the largest 32-bit number as well as gaps between them.
  for (std::uint32_t n : {0u, 26u, 51u, 499u, 500u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    rtsim::HostCall call;
    call.number = n;
    // Three different values, so that a cleared or swapped return field would show.
    call.r[0] = 1;
    call.r[1] = 2;
    call.r[2] = 3;
    auto done = kernel().call(1, call);
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.status, err::kBadArgument);
    EXPECT_EQ(done.r[0], 1u);
    EXPECT_EQ(done.r[1], 2u);
    EXPECT_EQ(done.r[2], 3u);
  }
}

TEST_F(Ring, WrapsAfterEntry31AndServesInOrder) {
  start_driver();
  // Without the service threads, entries stay in the ring until the test calls serve_batch itself,
  // which makes the counts below exact.
  run_kernel(false);
  auto* dev = link().device().get();
  // Twenty entries a round in a ring of 32: the read index ends at 20, then 40 % 32 = 8, then 60 %
  // 32 = 28. The second round crosses from entry 31 to entry 0.
  for (int round = 0; round < 3; ++round) {
    std::vector<rtsim::Ticket> tickets;
    for (int k = 0; k < 20; ++k) {
      rtsim::HostCall call;
      call.number = kTestOrderCall;
      call.v[0] = static_cast<std::uint64_t>(k);
      tickets.push_back(*kernel().post(2, call, 1000, false));
    }
    // Reset in every round, so the places run from 0 to 19 again and can be compared with k.
    order_next = 0;
    std::uint64_t notes = drv->device(0).notify_count();
    EXPECT_EQ(dispatcher().serve_batch(queue(2), dev), 20u);
    EXPECT_EQ(drv->device(0).notify_count() - notes, 20u);  // one notification per entry
    for (int k = 0; k < 20; ++k) {
      EXPECT_EQ(order_seen[k].load(), k);
      auto c = kernel().wait(tickets[k]);
      EXPECT_TRUE(c.done);
      EXPECT_EQ(c.r[0], static_cast<std::uint64_t>(2 * k));
    }
    EXPECT_EQ(queue(2).header.read_index, (20u * (round + 1)) % 32);
  }
}

TEST_F(Ring, AFreeEntryAtTheReadIndexEndsTheBatch) {
  start_driver();
  run_kernel(false);
  rtsim::HostCall call;
  call.number = calls::kNoOperation25;
  auto t0 = kernel().post(0, call, 1000, false);
  auto t1 = kernel().post(0, call, 1000, false);
  ASSERT_TRUE(t0 && t1);
  kernel().entry(*t0)->posted = 0;  // the kernel withdrew entry 0
  // The batch stops at the gap instead of searching on, so the posted entry behind it stays
  // untouched.
  EXPECT_EQ(dispatcher().serve_batch(queue(0), link().device().get()), 0u);
  EXPECT_EQ(kernel().entry(*t1)->posted, 1u);
}

TEST_F(Ring, ServedWithoutTheEventWithinThePollInterval) {
  start_driver();
  run_kernel();
  rtsim::HostCall call;
  call.number = calls::kNoOperation25;
  // The event is left out on purpose: only the service thread's regular look at the ring can find
  // this entry.
  auto t = kernel().post(1, call, 1000, /*signal=*/false);
  ASSERT_TRUE(t);
  auto c = kernel().wait(*t, 2000);
  EXPECT_TRUE(c.done);
}

TEST_F(Ring, CompletionRecordRules) {
  start_driver();
  run_kernel(false);
  auto* dev = link().device().get();
  // Tag changed by the kernel: the record is not written, the entry is freed.
  rtsim::HostCall call;
  call.number = calls::kNoOperation25;
  auto t = kernel().post(0, call, 1000, false);
  // One flipped bit makes the record's tag differ from the entry's, as if the record had been
  // reused for another call.
  kernel().record(*t)->tag ^= 1;
  dispatcher().serve_batch(queue(0), dev);
  EXPECT_EQ(kernel().record(*t)->done, 0);
  EXPECT_EQ(kernel().entry(*t)->posted, 0u);
  // Mark request 0 leaves the mark alone; 1 sets it.
  queue(0).header.completion_mark = 0;
  t = kernel().post(0, call, 1000, false);
  dispatcher().serve_batch(queue(0), dev);
  EXPECT_EQ(queue(0).header.completion_mark, 0);
  EXPECT_EQ(kernel().record(*t)->done, 1);
  call.mark_request = true;
  // The mark was still 0 after the call before, so a 1 now comes from this request.
  t = kernel().post(0, call, 1000, false);
  dispatcher().serve_batch(queue(0), dev);
  EXPECT_EQ(queue(0).header.completion_mark, 1);
  EXPECT_EQ(kernel().record(*t)->done, 1);
  // No record at all: still freed and notified.
  call.with_record = false;
  // Taken just before the post, so that exactly one notification is expected for the entry without
  // a record.
  std::uint64_t notes = drv->device(0).notify_count();
  t = kernel().post(0, call, 1000, false);
  dispatcher().serve_batch(queue(0), dev);
  EXPECT_EQ(kernel().entry(*t)->posted, 0u);
  EXPECT_EQ(drv->device(0).notify_count(), notes + 1);
}

TEST_F(Ring, FaultingHandlerGives287AndACrashReport) {
  rtlink::install_crash_reporter(tmp.path());
  start_driver();
  run_kernel();
  // Empties the messages collected so far; the check at the end must find one from this fault.
  messages().pending().take();
  rtsim::HostCall bad;
  bad.number = kTestDereferenceCall;
  bad.a[0] = 0x10;  // no memory behind it on the host side
  // The good call waits behind the bad one on the same ring, so its answer proves that serving
  // goes on after a fault.
  auto t1 = kernel().post(0, bad);
  rtsim::HostCall good;
  good.number = calls::kNoOperation25;
  // The no-operation call writes 0 here, so the 9 must disappear.
  good.r[0] = 9;
  auto t2 = kernel().post(0, good);
  auto c1 = kernel().wait(*t1);
  auto c2 = kernel().wait(*t2);
  EXPECT_TRUE(c1.done);
  EXPECT_EQ(c1.status, err::kHostCallFaulted);
  EXPECT_EQ(c1.r[1], 5u);  // what the handler wrote before the fault stays
  EXPECT_TRUE(c2.done);
  EXPECT_EQ(c2.status, 0);
  EXPECT_EQ(c2.r[0], 0u);
  std::ifstream f(rtlink::dump_path());
  std::string report((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("signal 11"), std::string::npos);
  EXPECT_NE(report.find("fault address"), std::string::npos);
  // Passes with either form of the heading: if the report names /proc/self/maps, the value is 0
  // and differs from npos; if not, "maps" at a line's end has to be found.
  EXPECT_NE(report.find("/proc/self/maps") == std::string::npos ? report.find("maps\n") : 0, std::string::npos);
  EXPECT_NE(messages().pending().take().find("Mini dump file created in"), std::string::npos);
  // Installed again without the test's directory, which was meant for this report only.
  rtlink::install_crash_reporter();
}

// A completion record at an address that is not 4-byte aligned gets its
// status and done flag too (byte-wise), and only when the tag matches.
TEST_F(Ring, CompletionRecordThatIsNotAlignedIsWrittenToo) {
  start_driver();
  run_kernel(false);
  struct Case {
    bool tag_matches;
  } cases[] = {{true}, {false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.tag_matches);
    rtsim::HostCall call;
    call.number = calls::kNotSupported8;
    auto t = kernel().post(0, call, 1000, false);
    ASSERT_TRUE(t);
    hc::Entry* e = kernel().entry(*t);
    // One byte past the start of the allocation gives an odd address. The 32 bytes leave room for
    // the shifted record.
    std::uint64_t odd = kernel().alloc(32) + 1;
    std::uint8_t* rec = kernel().ptr(odd);
    // One more than the entry's tag is enough for a mismatch.
    std::uint32_t tag = c.tag_matches ? e->tag : e->tag + 1;
    std::memcpy(rec + offsetof(hc::CompletionRecord, tag), &tag, sizeof(tag));
    rec[offsetof(hc::CompletionRecord, mark_request)] = 1;
    // With all four bytes at 0x7F, a status that was not written reads 0x7F7F7F7F, and a partly
    // written one shows as well.
    std::memset(rec + offsetof(hc::CompletionRecord, status), 0x7F, sizeof(std::int32_t));
    // Points the posted entry at the odd record in place of the one post() gave it.
    e->completion = odd;
    queue(0).header.completion_mark = 0;
    EXPECT_EQ(dispatcher().serve_batch(queue(0), link().device().get()), 1u);
    std::int32_t status = -1;
    std::memcpy(&status, rec + offsetof(hc::CompletionRecord, status), sizeof(status));
    EXPECT_EQ(rec[offsetof(hc::CompletionRecord, done)], c.tag_matches ? 1 : 0);
    EXPECT_EQ(status, c.tag_matches ? 0 : 0x7F7F7F7F);
    EXPECT_EQ(queue(0).header.completion_mark, c.tag_matches ? 1 : 0);
    // The return value goes into the entry itself, so it arrives whether or not the record's tag
    // matches.
    EXPECT_EQ(e->r[0], static_cast<std::uint64_t>(err::kNotSupported));
  }
}

TEST_F(Ring, HostPostsIntoQueue4) {
  start_driver();
  run_kernel(false);
  std::uint64_t notes = drv->device(0).notify_count();
  // Forty posts for 32 places: the first 32 are accepted and the last 8 refused.
  for (int i = 0; i < 40; ++i) {
    bool posted = dispatcher().post_to_kernel([i](hc::Entry& e) {
      e.number = calls::kSendEthercatFrame;
      e.data_length = 3;
      e.d[0] = static_cast<std::uint8_t>(i);
    });
    if (i < 32) {
      EXPECT_TRUE(posted);
    } else {
      EXPECT_FALSE(posted);  // the ring is full until the kernel takes entries
    }
  }
  // Refused posts notify too: the kernel is woken to empty its queue.
  EXPECT_EQ(drv->device(0).notify_count(), notes + 40);
  for (int i = 0; i < 32; ++i) {
    auto e = kernel().take_host_post();
    ASSERT_TRUE(e);
    // The kernel takes the posts in order, and the first byte shows that no refused post replaced
    // an earlier one.
    EXPECT_EQ(e->d[0], i);
    // The fill function never sets this field, yet the kernel must find it zero.
    EXPECT_EQ(e->reserved04, 0u);
  }
  EXPECT_FALSE(kernel().take_host_post());
  EXPECT_TRUE(dispatcher().post_to_kernel([](hc::Entry& e) { e.number = calls::kSendEthercatFrame; }));
  // After 32 posts the write index is back at 0, so this one makes it 1. The refused posts did not
  // move it.
  EXPECT_EQ(queue(4).header.write_index, 1u);
}

TEST_F(Ring, GarbageEntriesNeverCrashTheHost) {
  rtlink::install_crash_reporter(tmp.path());
  start_driver();
  run_kernel(false);
  auto* dev = link().device().get();
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    rtsim::HostCall call;
    // Numbers from 0 to 63 hit known and unknown calls alike.
    call.number = static_cast<std::uint32_t>(rng() % 64);
    for (auto& a : call.a) a = rng();
    // About a quarter of the values are 0, a special case that random 64-bit numbers would hardly
    // ever produce.
    for (auto& v : call.v) v = rng() % 4 == 0 ? 0 : rng();
    auto t = kernel().post(1, call, 1000, false);
    ASSERT_TRUE(t);
    hc::Entry* e = kernel().entry(*t);
    if (i % 3 == 0) e->completion = rng();  // a completion record nowhere
    if (i % 5 == 0) e->tag = static_cast<std::uint32_t>(rng());
    // Host calls that would do real work on garbage are left to the services' own tests.
    bool core = e->number == calls::kNoOperation25 || e->number == calls::kNoOperation37 ||
                e->number == calls::kNotSupported8 || e->number == calls::kNotSupported49 || e->number == calls::kLookUpNamed;
    // Moves the number to between 100 and 163 in the entry already posted, so garbage arguments do
    // not reach a real service. The five harmless calls keep theirs.
    if (!core) e->number += 100;
    // Whatever the entry holds, it has to be served and freed; one left behind would block those
    // after it.
    EXPECT_EQ(dispatcher().serve_batch(queue(1), dev), 1u);
    EXPECT_EQ(e->posted, 0u);
  }
  rtlink::install_crash_reporter();
}

}  // namespace
