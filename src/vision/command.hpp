// One vision command as its handler sees it, and the vision command table.
//
// A handler gets the worker number, the argument record (a copy the worker
// took of the request, so the kernel cannot change it under the handler),
// the request record itself (for the few commands that write values back
// into it) and the response data area. It returns 0 or below for success
// with (minus the value) bytes of response data, or a positive error code.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hostcall/call.hpp"
#include "platform/thread_annotations.hpp"
#include "vision/codes.hpp"
#include "vision/mailbox_layout.hpp"
#include "vision/object_table.hpp"
#include "vision/plugin_hooks.hpp"

namespace vision {

class VisionService;

// What a worker is busy with, for the report of a worker that does not come
// back (a plug-in function that never returns). The worker writes it, the
// user-interface thread reads it.
struct WorkerNote {
  std::atomic<std::int32_t> command{-1};    // the command it serves; -1 between commands
  std::atomic<std::int64_t> since_ns{0};    // steady clock, when it took the command
  // A plug-in function it called: "FUNCTION of plug-in name" (command 8).
  void set_what(std::string_view text);
  std::string what() const;

 private:
  mutable platform::Mutex mu_;
  char what_[80] RT_GUARDED_BY(mu_) = {};
};

struct Ctx {
  ObjectTable& table;
  unsigned worker = 0;
  const std::uint8_t* args = nullptr;    // kDataSize bytes
  std::uint8_t* record = nullptr;        // the request's own record (write-back)
  std::uint8_t* out = nullptr;           // response data area, kDataSize bytes
  std::int32_t* length = nullptr;        // response data length field
  HeldLocks* held = nullptr;
  // The run's kernel memory (kernel-side addresses in a record) and the
  // configured display latch size; null / 0 outside a run.
  const hostcall::KernelMemory* memory = nullptr;
  std::uint32_t latch_size = 0;
  // The plug-in layer (commands 1 and 8); null without one.
  PluginHooks* plugins = nullptr;
  // The worker's note (what it is busy with); null outside a worker.
  WorkerNote* note = nullptr;

  // The error reporter: the text of `code` into the response area, cut to
  // kDataSize - 1 characters, and its length into the data length field.
  void report(std::int32_t code, std::int32_t site);
  // report + return the code.
  std::int32_t fail(std::int32_t code, std::int32_t site) {
    report(code, site);
    return code;
  }

  // ---- bounded readers of the argument record ----
  template <class T>
  T get(std::size_t off) const {
    T v{};
    if (off + sizeof(T) <= mbx::kDataSize) std::memcpy(&v, args + off, sizeof(T));
    return v;
  }
  std::int32_t i32(std::size_t off) const { return get<std::int32_t>(off); }
  std::uint32_t u32(std::size_t off) const { return get<std::uint32_t>(off); }
  std::int64_t i64(std::size_t off) const { return get<std::int64_t>(off); }
  double f64(std::size_t off) const { return get<double>(off); }
  // A NUL-terminated text at off of at most `width` bytes (to the end of
  // the record when width is 0); nullopt without its NUL.
  std::optional<std::string_view> text(std::size_t off, std::size_t width = 0) const;

  template <class T>
  void put(std::size_t off, T v) {
    if (off + sizeof(T) <= mbx::kDataSize) std::memcpy(out + off, &v, sizeof(T));
  }
};

using Handler = std::int32_t (*)(Ctx& c);

// A colour as the library takes it: bytes 0 and 2 (red and blue) exchanged.
constexpr std::uint32_t swap_red_blue(std::uint32_t c) {
  return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
}

// The library functions a handler can call, as addresses (the table's
// test names them through the dynamic linker and compares them with the
// operations a line declares).
using CallList = std::span<void* const> (*)();

// One line of the command table: the number, the library operations its
// handler calls (in call order, space-separated), the signature of its
// argument record and response (see wrap.hpp; for hand-written handlers it
// describes what they read and write), the handler and, for handlers the
// table expands, the functions it calls.
struct Line {
  std::int32_t number;
  const char* ops;
  const char* sig;
  Handler fn;
  CallList calls = nullptr;
};
// Every line of the table, in number order.
std::span<const Line> command_lines();

struct Command {
  Handler fn = nullptr;
  const char* name = nullptr;
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> longest_ns{0};
  std::atomic<std::uint64_t> total_ns{0};
  void note_run(std::uint64_t ns);
};

class CommandTable {
 public:
  static constexpr std::size_t kSize = cmd::kTableSize;
  // Every entry the unassigned-command handler (8403).
  void fill_unassigned();
  void set(std::int32_t n, const char* name, Handler fn);
  // The entry for a command number; nullptr outside 0..2047.
  Command* find(std::int32_t n) {
    return static_cast<std::uint32_t>(n) < kSize ? &entries_[static_cast<std::size_t>(n)] : nullptr;
  }
  bool assigned(std::int32_t n);

 private:
  std::array<Command, kSize> entries_{};
};

// The unassigned-command handler.
std::int32_t unassigned(Ctx& c);
// Stores the handler of every command the host serves (commands.cpp).
void register_commands(CommandTable& t);

}  // namespace vision
