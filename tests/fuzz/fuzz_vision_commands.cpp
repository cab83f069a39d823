// Random argument records for the vision command handlers: byte 0..1 pick
// the command (the host's commands first, then any number), byte 2 the
// worker, the rest is the record. After each record no row lock may be
// held, and after a reset no object may be left beyond the table's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kyvision/kyvision.h"
#include "rtlink/host_messages.hpp"
#include "rtlink/link.hpp"
#include "vision/codes.hpp"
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

constexpr std::int32_t kCommands[] = {
    vision::cmd::kReset,          vision::cmd::kObjectType,       vision::cmd::kIsEmpty,
    vision::cmd::kHoldsObject,    vision::cmd::kCopyObject,       vision::cmd::kClearObject,
    vision::cmd::kDetach,         vision::cmd::kCameraGrabFast,   vision::cmd::kCameraGetFast,
    vision::cmd::kListCount,      vision::cmd::kElementReference, vision::cmd::kListInsert,
    vision::cmd::kListDelete,     vision::cmd::kListExtend,       vision::cmd::kListSet,
    vision::cmd::kListSlice,      vision::cmd::kGetParamString,   vision::cmd::kSetParamString,
    vision::cmd::kMatGetRow,      vision::cmd::kMatSetRow,        vision::cmd::kImageGenConst,
    vision::cmd::kImageSplit3,    vision::cmd::kMatGenConst,      vision::cmd::kRegionThreshold,
    vision::cmd::kRegionConnectCount, vision::cmd::kErode,        vision::cmd::kNoOperation,
};
constexpr std::size_t kCount = sizeof(kCommands) / sizeof(kCommands[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  if (size < 3) return 0;
  std::uint16_t pick;
  std::memcpy(&pick, data, 2);
  std::int32_t number = pick < kCount * 64 ? kCommands[pick % kCount] : static_cast<std::int32_t>(pick) - 4096;
  // The long-running timing load is left out.
  if (number == vision::cmd::kTimingTest) return 0;
  unsigned worker = data[2] % vision::kMaxWorkers;
  alignas(16) static mbx::Slot slot;
  std::memset(&slot, 0, sizeof(slot));
  std::memcpy(slot.request.args, data + 3, std::min(size - 3, mbx::kDataSize));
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
