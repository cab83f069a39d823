// Random argument records for the vision command handlers: bytes 0..1 pick
// the command (any command of the table, now and then any number), byte 2
// the worker and whether rows are folded onto a small shared set, the rest
// is the record. After each record no row lock may be
// held, and after a reset no object may be left beyond the table's own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "kyvision/kyvision.h"
#include "rtlink/host_messages.hpp"
#include "rtlink/link.hpp"
#include "vision/codes.hpp"
#include "vision/command.hpp"
#include "vision/wrap.hpp"
#include "vision/vision_service.hpp"

namespace {

struct Fixture {
  rtlink::Link link;
  rtlink::HostMessages messages;
  vision::VisionService service{link, messages};
  std::int32_t baseline = 0;
  Fixture() {
    if (service.task_init(static_cast<std::int32_t>(vision::kMaxWorkers)) != 0) std::abort();
    baseline = ky_obj_liveCount();
  }
};

// Every command of the table, except the ones that act outside the host on
// a random record: a shell command, files written at random paths, and the
// long timing load.
const std::vector<std::int32_t>& all_numbers() {
  static const std::vector<std::int32_t> v = [] {
    std::vector<std::int32_t> n;
    for (const vision::Line& l : vision::command_lines()) n.push_back(l.number);
    return n;
  }();
  return v;
}

std::vector<vision::Line> fuzzable() {
  std::vector<vision::Line> v;
  for (const vision::Line& l : vision::command_lines()) {
    std::string_view ops(l.ops);
    if (ops.find("shellExec") != std::string_view::npos || ops.find("write") != std::string_view::npos ||
        ops.find("Pack") != std::string_view::npos || ops.find("saveConfig") != std::string_view::npos ||
        l.number == vision::cmd::kTimingTest)
      continue;
    v.push_back(l);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  static const std::vector<vision::Line> commands = fuzzable();
  if (size < 3) return 0;
  std::uint16_t pick;
  std::memcpy(&pick, data, 2);
  // Below 2048 the command of that number (the seeds name one each), above
  // any command of the table, now and then a number outside the table.
  const vision::Line* line = nullptr;
  std::int32_t number = pick;
  if (pick < vision::CommandTable::kSize) {
    for (const vision::Line& l : commands)
      if (l.number == pick) line = &l;
    if (!line && !std::binary_search(all_numbers().begin(), all_numbers().end(), number)) line = nullptr;
    else if (!line) return 0;  // a command left out above
  } else if (pick < 60000) {
    line = &commands[pick % commands.size()];
    number = line->number;
  } else {
    number = static_cast<std::int32_t>(pick) - 62000;
  }
  if (number == vision::cmd::kTimingTest) return 0;
  if (std::getenv("FUZZ_TRACE")) std::fprintf(stderr, "cmd %d\n", number);
  unsigned worker = data[2] % vision::kMaxWorkers;
  alignas(16) static mbx::Slot slot;
  std::memset(&slot, 0, sizeof(slot));
  std::memcpy(slot.request.args, data + 3, std::min(size - 3, mbx::kDataSize));
  // Random row numbers mostly miss the table: half of the time they are
  // folded onto a few shared rows, so that records meet each other's objects.
  if (line && (data[2] & 0x08)) {
    vision::wrap::Layout L = vision::wrap::parse(line->sig);
    for (std::size_t i = 0; i < L.count; ++i) {
      if (!vision::wrap::is_row(L.tok[i].kind)) continue;
      std::uint32_t raw;
      std::memcpy(&raw, slot.request.args + L.tok[i].off, 4);
      std::int32_t row = static_cast<std::int32_t>(raw % 20) - 2;
      std::memcpy(slot.request.args + L.tok[i].off, &row, 4);
    }
  }
  slot.request.state = mbx::kStateReady;
  slot.request.command = number;
  slot.request.sequence = 42;
  vision::HeldLocks held;
  if (!f.service.serve_slot(slot, worker, held)) std::abort();
  if (held.n != 0 || slot.response.sequence != 42) std::abort();
  if (slot.response.length < 0 || slot.response.length > static_cast<std::int32_t>(mbx::kDataSize)) std::abort();
  // Rows kept between records make later records meet earlier objects;
  // every so often everything goes and the count must come back.
  if (data[2] >= 0xF0) {
    slot.response.state = 0;
    slot.request.state = mbx::kStateReady;
    slot.request.command = vision::cmd::kReset;
    (void)f.service.serve_slot(slot, worker, held);
    if (f.service.objects().owned_count() != 0 || ky_obj_liveCount() != f.baseline) {
      std::fprintf(stderr, "objects left after reset: %d (baseline %d)\n", ky_obj_liveCount(), f.baseline);
      std::abort();
    }
  }
  return 0;
}
