#include "hostcall/table.hpp"

#include <cstring>

namespace hostcall {

void Slot::note_run(std::uint64_t ns) {
  calls.fetch_add(1, std::memory_order_relaxed);
  total_ns.fetch_add(ns, std::memory_order_relaxed);
  std::uint64_t cur = longest_ns.load(std::memory_order_relaxed);
  while (ns > cur && !longest_ns.compare_exchange_weak(cur, ns, std::memory_order_relaxed)) {}
}

void Table::clear() {
  for (auto& s : slots_) {
    s.fn = nullptr;
    s.owner = nullptr;
    s.name = nullptr;
    s.calls.store(0, std::memory_order_relaxed);
    s.longest_ns.store(0, std::memory_order_relaxed);
  }
  for (auto& n : named_) n = NamedEntry{};
}

void Table::set_thunk(std::uint32_t n, const char* name, Thunk fn, void* owner) {
  if (n >= call::kTableSize) return;
  slots_[n].fn = fn;
  slots_[n].owner = owner;
  slots_[n].name = name;
}

std::int64_t Table::find_named(std::string_view wanted) const {
  for (std::uint32_t k = 0; k < call::kNamedCount; ++k) {
    if (!slots_[call::kFirstNamed + k].set()) break;
    const char* name = named_[k].name;
    if (name && std::string_view(name) == wanted) return call::kFirstNamed + k;
  }
  return -1;
}

}  // namespace hostcall
