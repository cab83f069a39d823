// The host-call table: 500 slots, slot n holding the handler of host call n.
// Slots 1..50 are the fixed host calls; 51..499 are the named part, which
// nothing registers yet. Filled at host initialisation by the services
// (register_calls), read-only while a kernel runs.
//
// A handler is a function of its service: set<&Service::method>(n, name, s)
// or set<free_function>(n, name, s) with free_function(Service&, Call&).
// Each slot keeps its call count, its longest and its total run time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "hostcall/call.hpp"
#include "hostcall/numbers.hpp"

namespace hostcall {

using Thunk = std::int32_t (*)(void* owner, Call& c);

struct Slot {
  Thunk fn = nullptr;
  void* owner = nullptr;
  const char* name = nullptr;
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> longest_ns{0};
  std::atomic<std::uint64_t> total_ns{0};  // for the mean
  bool set() const { return fn != nullptr; }
  void note_run(std::uint64_t ns);
};

// Named host-call table entry (slot 51 + k): the name, NUL-terminated.
struct NamedEntry {
  const char* name = nullptr;
};

class Table {
 public:
  void clear();
  void set_thunk(std::uint32_t n, const char* name, Thunk fn, void* owner);
  template <auto Fn, class S>
  void set(std::uint32_t n, const char* name, S& owner) {
    set_thunk(n, name, [](void* o, Call& c) -> std::int32_t { return std::invoke(Fn, *static_cast<S*>(o), c); },
              &owner);
  }
  Slot& slot(std::uint32_t n) { return slots_[n]; }
  const Slot& slot(std::uint32_t n) const { return slots_[n]; }
  // The slot for a dispatched number, or nullptr (unknown, or 51 and above).
  Slot* dispatchable(std::uint32_t n) { return n < call::kFirstNamed && slots_[n].set() ? &slots_[n] : nullptr; }
  NamedEntry& named(std::uint32_t k) { return named_[k]; }
  // The number of the named host call, or -1.
  std::int64_t find_named(std::string_view name) const;

 private:
  Slot slots_[call::kTableSize];
  NamedEntry named_[call::kNamedCount];
};

}  // namespace hostcall
