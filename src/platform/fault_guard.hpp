// Per-thread guard that turns a processor fault inside a service call into
// an error result instead of the end of the process.
//
// Inside guarded(), SIGSEGV, SIGBUS, SIGFPE and SIGILL on this thread write a
// crash report (async-signal-safe) and jump back; guarded() then returns
// false. Outside a guard the default action stays. Handlers run on an
// alternate stack so that a stack overflow is caught too.
#pragma once
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace platform {

struct FaultInfo {
  int signo = 0;
  int code = 0;
  std::uintptr_t address = 0;   // faulting data address (si_addr)
  std::uintptr_t ip = 0;        // instruction pointer
};

// Called inside the signal handler with the fault (only async-signal-safe
// work allowed). Installed once by the host; the default writes nothing.
using FaultReporter = void (*)(const FaultInfo& info, const void* ucontext);
void set_fault_reporter(FaultReporter r);

namespace detail {
struct GuardFrame {
  sigjmp_buf env;
  FaultInfo info;
  bool active = false;
};
GuardFrame* current_frame();
void install_handlers();
}  // namespace detail

// Runs f() under the guard. Returns true when f returned normally; false when
// a fault ended it (out, when given, receives the fault). Guards nest: a
// fault inside an inner guard ends only the inner one, so that code between
// the two (which may hold locks) gets to clean up; the outer guard is armed
// again when the inner one returns.
template <class F>
bool guarded(F&& f, FaultInfo* out = nullptr) {
  detail::install_handlers();
  detail::GuardFrame* fr = detail::current_frame();
  const bool outer = fr->active;
  sigjmp_buf saved;
  if (outer) std::memcpy(&saved, &fr->env, sizeof(saved));
  if (sigsetjmp(fr->env, 1) != 0) {
    if (outer) std::memcpy(&fr->env, &saved, sizeof(saved));
    fr->active = outer;
    if (out) *out = fr->info;
    return false;
  }
  fr->active = true;
  f();
  if (outer) std::memcpy(&fr->env, &saved, sizeof(saved));
  fr->active = outer;
  return true;
}

}  // namespace platform
