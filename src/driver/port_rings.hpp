// The kernel's side of the port service's rings: a command ring and an event
// ring in kernel memory, host call 31 that hands them to the host, port
// commands posted into the command ring and events taken from the event
// ring. Used by kernel programs and by tests that play the kernel.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/kernel_api.hpp"
#include "netio/port_layout.hpp"

namespace rtsim {

// The wait id the kernel chooses for its command ring.
inline constexpr std::uint32_t kPortCommandWaitId = 5;

struct PortEvent {
  std::int32_t channel = 0;
  std::uint64_t handle = 0;
  std::uint32_t type = 0;
  std::uint16_t port = 0;
  std::uint32_t address = 0;
  std::int32_t length = 0;
  std::vector<std::uint8_t> data;  // the first `length` bytes (data events)
  std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

struct PortCommand {
  std::uint32_t code = 0;
  std::int32_t channel = 0;
  std::uint64_t handle = 0;
  std::uint32_t address = 0;  // network order
  std::uint16_t port = 0;     // host order
  std::string_view data;
  std::optional<std::int32_t> length;  // default: data's size

  PortCommand(std::uint32_t c, std::uint64_t h) : code(c), handle(h) {}
  PortCommand& on(std::int32_t ch) { return channel = ch, *this; }
  PortCommand& with(std::string_view d) { return data = d, *this; }
  PortCommand& to(std::uint32_t a, std::uint16_t p) { return address = a, port = p, *this; }
  PortCommand& claiming(std::int32_t n) { return length = n, *this; }
};

class PortRings {
 public:
  // Allocates both rings in the data window (the kernel window when asked).
  explicit PortRings(Kernel& k, Window w = Window::Data, std::uint32_t wait_id = kPortCommandWaitId);
  bool ok() const { return command_ring_ != 0 && event_ring_ != 0; }
  std::uint64_t command_ring() const { return command_ring_; }
  std::uint64_t event_ring() const { return event_ring_; }
  netio::CommandRing* commands() const;
  netio::EventRing* events() const;

  // Host call 31 on queue q with both rings.
  Completion start(unsigned q = 0, int timeout_ms = 5000);

  // Posts a command: waits (up to timeout) for the entry at the write index
  // to be free, fills it, sets the posted flag last, advances the write
  // index and has the driver signal the ring's wait id.
  bool command(const PortCommand& c, int timeout_ms = 5000);
  // Waits until the host served every command posted so far.
  bool commands_done(int timeout_ms = 5000);

  // Takes the next event (waiting up to timeout_ms): copies it, sets its
  // posted flag to 0 and advances the kernel's read index.
  std::optional<PortEvent> take(int timeout_ms = 5000);
  // Events posted and not taken yet.
  std::size_t posted() const;

 private:
  Kernel& k_;
  std::uint64_t command_ring_ = 0;
  std::uint64_t event_ring_ = 0;
  std::uint32_t command_write_ = 0;
  std::uint32_t event_read_ = 0;
};

}  // namespace rtsim
