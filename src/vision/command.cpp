/*
 * Fills error responses, reads bounded texts from argument records and keeps the table of handlers
 * with their run times. fill_unassigned has to run before set, because it overwrites every
 * handler. Counters are relaxed atomics, while the worker's note text is guarded by a mutex.
 */
#include "vision/command.hpp"

#include <algorithm>
#include <cstring>

#include "kyvision/kyvision.h"
#include "vision/vision_service.hpp"

namespace vision {

void Ctx::report(std::int32_t code, std::int32_t site) {
  char* area = reinterpret_cast<char*>(out);
  (void)ky_err_checkStatus(area, static_cast<std::int32_t>(mbx::kDataSize), code, kModuleName, nullptr, site);
  // Guarantees that strlen stops inside the area.
  area[mbx::kDataSize - 1] = '\0';
  *length = static_cast<std::int32_t>(std::strlen(area));
}

std::optional<std::string_view> Ctx::text(std::size_t off, std::size_t width) const {
  if (off >= mbx::kDataSize) return std::nullopt;
  // With off 8 and width 32, bytes 8 to 39 are searched.
  std::size_t n = width == 0 || off + width > mbx::kDataSize ? mbx::kDataSize - off : width;
  const void* nul = std::memchr(args + off, 0, n);
  if (!nul) return std::nullopt;
  // The NUL directly follows the view, so handlers can pass data() on as a C string.
  return std::string_view(reinterpret_cast<const char*>(args + off),
                          static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (args + off)));
}

void WorkerNote::set_what(std::string_view text) {
  platform::MutexLock g(mu_);
  // Longer texts are cut to 79 characters.
  std::size_t n = std::min(text.size(), sizeof(what_) - 1);
  if (n > 0) std::memcpy(what_, text.data(), n);  // an empty view may hold no pointer
  what_[n] = '\0';
}

std::string WorkerNote::what() const {
  platform::MutexLock g(mu_);
  return what_;
}

void Command::note_run(std::uint64_t ns) {
  calls.fetch_add(1, std::memory_order_relaxed);
  total_ns.fetch_add(ns, std::memory_order_relaxed);
  std::uint64_t cur = longest_ns.load(std::memory_order_relaxed);
  // A failed exchange reloads cur: with ns 50, another thread's 60 ends the loop.
  while (ns > cur && !longest_ns.compare_exchange_weak(cur, ns, std::memory_order_relaxed)) {}
}

std::int32_t unassigned(Ctx& c) { return c.fail(code::kUnassigned, site::kUnassigned); }

void CommandTable::fill_unassigned() {
  for (Command& e : entries_) {
    e.fn = &unassigned;
    e.name = nullptr;
    e.calls.store(0, std::memory_order_relaxed);
    e.longest_ns.store(0, std::memory_order_relaxed);
    e.total_ns.store(0, std::memory_order_relaxed);
  }
}

void CommandTable::set(std::int32_t n, const char* name, Handler fn) {
  // Numbers outside the table are silently ignored.
  if (Command* e = find(n)) {
    e->fn = fn;
    e->name = name;
  }
}

bool CommandTable::assigned(std::int32_t n) {
  Command* e = find(n);
  return e && e->fn != &unassigned;
}

}  // namespace vision
