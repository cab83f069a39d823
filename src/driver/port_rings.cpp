#include "driver/port_rings.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include "hostcall/numbers.hpp"
#include "platform/shm_atomic.hpp"

namespace rtsim {

PortRings::PortRings(Kernel& k, Window w, std::uint32_t wait_id) : k_(k) {
  command_ring_ = k_.alloc(sizeof(netio::CommandRing), w, 64);
  event_ring_ = k_.alloc(sizeof(netio::EventRing), w, 64);
  if (!ok()) return;
  shm::store_relaxed(&commands()->wait_id, wait_id);
}

netio::CommandRing* PortRings::commands() const { return reinterpret_cast<netio::CommandRing*>(k_.ptr(command_ring_)); }
netio::EventRing* PortRings::events() const { return reinterpret_cast<netio::EventRing*>(k_.ptr(event_ring_)); }

Completion PortRings::start(unsigned q, int timeout_ms) {
  HostCall c;
  c.number = hostcall::call::kStartPortService;
  c.a[0] = command_ring_;
  c.a[1] = event_ring_;
  return k_.call(q, c, timeout_ms);
}

bool PortRings::command(const PortCommand& c, int timeout_ms) {
  netio::CommandRing* ring = commands();
  netio::CommandEntry& e = ring->entries[command_write_];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Pairs with the host's publish of 0 once the command was carried out.
  while (shm::load_acquire(&e.posted) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  e.code = c.code;
  e.channel = c.channel;
  e.handle = c.handle;
  e.address = c.address;
  e.port = c.port;
  std::size_t n = std::min(c.data.size(), netio::kPortDataSize);
  if (n) std::memcpy(e.data, c.data.data(), n);
  e.length = c.length ? *c.length : static_cast<std::int32_t>(n);
  shm::publish(&e.posted, std::uint32_t{1});
  command_write_ = (command_write_ + 1) % netio::kCommandEntries;
  shm::store_release(&ring->write_index, command_write_);
  k_.signal_ring(shm::load_relaxed(&ring->wait_id));
  return true;
}

bool PortRings::commands_done(int timeout_ms) {
  netio::CommandRing* ring = commands();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool busy = false;
    for (auto& e : ring->entries) busy = busy || shm::load_acquire(&e.posted) != 0;
    if (!busy) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::optional<PortEvent> PortRings::take(int timeout_ms) {
  netio::EventRing* ring = events();
  netio::EventEntry& e = ring->entries[event_read_];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::uint64_t seen = k_.notify_count();
  // Pairs with the host's publish of the posted flag after filling the slot.
  while (shm::load_acquire(&e.posted) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    seen = k_.wait_notify(seen, 1000);
  }
  PortEvent ev;
  ev.channel = e.channel;
  ev.handle = e.handle;
  ev.type = e.type;
  ev.port = e.port;
  ev.address = e.address;
  ev.length = e.length;
  if (e.length > 0 && (ev.type == netio::event::kSerialData || ev.type == netio::event::kStreamData ||
                       ev.type == netio::event::kDatagram)) {
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(e.length), netio::kPortDataSize);
    ev.data.assign(e.data, e.data + n);
  }
  // The slot goes back to the host; pairs with its acquire load.
  shm::publish(&e.posted, std::uint32_t{0});
  event_read_ = (event_read_ + 1) % netio::kEventEntries;
  return ev;
}

std::size_t PortRings::posted() const {
  std::size_t n = 0;
  for (auto& e : events()->entries) n += shm::load_acquire(&e.posted) != 0;
  return n;
}

}  // namespace rtsim
