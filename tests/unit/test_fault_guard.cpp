// The per-thread fault guard: a fault inside a guard ends only the
// innermost guard, and the outer one is armed again when it returns.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/fault_guard.hpp"

namespace {

void fault() {
  static volatile unsigned long nowhere = 0x10;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

TEST(FaultGuard, InnerGuardCatchesItsOwnFaultAndTheOuterStaysArmed) {
  int steps = 0;
  platform::FaultInfo inner_fault, outer_fault;
  bool inner_ok = true;
  bool outer_ok = platform::guarded(
      [&] {
        ++steps;
        inner_ok = platform::guarded([&] { fault(); }, &inner_fault);
        ++steps;  // the code between the guards goes on (it may hold locks)
        fault();  // the outer guard catches this one
        ++steps;
      },
      &outer_fault);
  EXPECT_FALSE(inner_ok);
  EXPECT_FALSE(outer_ok);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(inner_fault.signo, SIGSEGV);
  EXPECT_EQ(outer_fault.signo, SIGSEGV);
  EXPECT_EQ(outer_fault.address, 0x10u);
  // A guard that returns normally leaves none armed behind it.
  EXPECT_TRUE(platform::guarded([&] { EXPECT_TRUE(platform::guarded([] {})); }));
}

}  // namespace
