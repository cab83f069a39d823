// The port service: sockets and serial ports of the host for the kernel.
//
// Host call 31 hands the host a command ring and an event ring in kernel
// memory and starts two threads for the run:
//   - the command thread serves the fire-and-forget port commands (send,
//     listen, connect, close, keep-alive ...), polling the ring at least
//     every 2 ms;
//   - the bridge thread waits with one poll over every watched socket and
//     pushes what arrives into the event ring, one event at a time, never
//     overwriting an event the kernel has not taken: while the ring is full
//     the data stays in the sockets.
// Serial port watchers (serial_port.hpp) post their data into the same ring.
// Every producer fills a slot only under the event ring lock.
//
// The synchronous socket calls are host calls 35..47, the serial calls 32,
// 33, 34 and 48. Sockets are the host's descriptors; the kernel's values are
// looked up in the host's socket table before use, serial handles in the
// channel list.
//
// The kernel holds at most socket_limit() sockets at once (created, or
// accepted by host call 41 or the bridge): host call 35 beyond it answers
// all one bits, host call 41 too, and a connection arriving at a listening
// channel is accepted and closed at once (no type-16 event), each counted,
// so that a kernel that never closes its sockets cannot take the host's
// last descriptors. RTHOST_MAX_KERNEL_SOCKETS sets the limit when the
// service is made; by default it is kDefaultSocketLimit, or a quarter of
// the process's descriptor limit when that is lower.
//
// A connect that fails (at once, or later as the bridge sees it) closes the
// socket, marks the channel closed (no longer connecting) and posts the
// channel's one type-17 event, so that the kernel learns of the failure;
// host call 43 answers 0 for it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "hostcall/service.hpp"
#include "netio/channels.hpp"
#include "netio/port_layout.hpp"
#include "netio/serial_port.hpp"
#include "platform/event.hpp"
#include "platform/thread_annotations.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/link.hpp"

namespace netio {

inline constexpr std::size_t kDefaultSocketLimit = 1024;

// What a serial data post did.
enum class SerialPost { Posted, Nothing, RingBusy };

class PortService : public hostcall::HostCallService {
 public:
  PortService(rtlink::Link& link, rtlink::HostMessages& messages);
  ~PortService() override;
  const char* name() const override { return "port service"; }
  void register_calls(hostcall::Table& t) override;
  // The last run's threads are gone (the start saw no service thread):
  // collects them and closes whatever the last run left.
  platform::Status prepare() override;
  // Wakes the bridge thread so that it leaves its wait at once.
  void stop() override;
  void teardown() override;

  // ---- host calls ----
  std::int32_t start_service(hostcall::Call& c);        // 31
  std::int32_t open_serial(hostcall::Call& c);          // 32
  std::int32_t close_serial(hostcall::Call& c);         // 33
  std::int32_t configure_serial(hostcall::Call& c);     // 34
  std::int32_t create_socket(hostcall::Call& c);        // 35
  std::int32_t close_socket(hostcall::Call& c);         // 36
  std::int32_t set_non_blocking(hostcall::Call& c);     // 38
  std::int32_t listen(hostcall::Call& c);               // 39
  std::int32_t connect(hostcall::Call& c);              // 40
  std::int32_t accept(hostcall::Call& c);               // 41
  std::int32_t bind(hostcall::Call& c);                 // 42
  std::int32_t test_connection(hostcall::Call& c);      // 43
  std::int32_t send(hostcall::Call& c);                 // 44
  std::int32_t receive(hostcall::Call& c);              // 45
  std::int32_t send_datagram(hostcall::Call& c);        // 46
  std::int32_t receive_datagram(hostcall::Call& c);     // 47
  std::int32_t write_serial(hostcall::Call& c);         // 48

  // Removable drive arrival or removal while the kernel runs: an event of
  // type 18, dropped when the slot at the write index is taken or no ring
  // is known. True when posted.
  bool post_device_change();
  // A serial watcher's data: read into the slot at the write index when it
  // is free (serial watcher threads).
  SerialPost post_serial_data(SerialPort& port);
  // Carries out one port command (the command thread; the fuzz target).
  void run_command(const CommandEntry& e);
  // Serves the commands posted at the read index; how many.
  std::size_t serve_commands(CommandRing& ring);

  // ---- state, for tests ----
  std::size_t channel_count() { return channels_.size(); }
  std::size_t socket_count() { return sockets_.size(); }
  std::shared_ptr<Channel> find_channel(std::uint64_t handle) { return channels_.find(handle); }
  rtlink::HostMessages& messages() { return messages_; }
  bool running() const { return bridge_running_.load(std::memory_order_acquire); }
  std::size_t socket_limit() const { return socket_limit_.load(std::memory_order_relaxed); }
  void set_socket_limit(std::size_t n) { socket_limit_.store(n, std::memory_order_relaxed); }
  const SerialCounters& serial_counters() const { return serial_; }
  // Events posted, the most slots busy at once, how often data had to wait
  // for a full ring, device-change events dropped, sockets refused at the
  // limit; the serial ports' bytes written and refused, line errors and
  // the bytes they purged.
  void counters(std::vector<rtlink::Counter>& out) const override;

 private:
  void bridge_main(rtlinkio::RtDevice* dev);
  void command_main(rtlinkio::RtDevice* dev);
  void bridge_pass(rtlinkio::RtDevice* dev);
  // One readable channel: the event it gives, waiting while the ring is full.
  void serve_readable(Channel& ch, rtlinkio::RtDevice* dev);
  void connect_test(Channel& ch, rtlinkio::RtDevice* dev);
  // Fills the slot for a readable channel: true when an event was filled.
  bool fill_from_socket(Channel& ch, EventEntry& e) RT_REQUIRES(ring_mu_);
  // Publishes the filled slot at the write index and notifies the kernel.
  void publish_event(EventEntry& e, rtlinkio::RtDevice* dev) RT_REQUIRES(ring_mu_);
  // The slot at the write index when it is free, else nullptr.
  EventEntry* free_slot() RT_REQUIRES(ring_mu_);
  // Waits (1 ms steps) until the slot at the write index is free.
  void wait_for_free_slot();
  void notify(rtlinkio::RtDevice* dev);
  // Marks the channel closed and closes its socket.
  void close_channel_socket(Channel& ch);
  void close_serial_channel(Channel& ch);
  // Every channel and every socket handed out, closed; the rings forgotten.
  void release_all();
  // Marks a channel connected when its socket is writable and has a peer.
  bool established(Channel& ch);
  // A socket more for the kernel: false (counted, said once until the
  // kernel is below the limit again) at the limit.
  bool socket_room();
  // Text for the message view only (not the kernel's host message ring).
  void view_message(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  rtlink::Link& link_;
  rtlink::HostMessages& messages_;
  ChannelList channels_;
  SocketTable sockets_;
  platform::Event wake_;  // the bridge thread leaves its poll: stop, new channels
  std::atomic<CommandRing*> commands_{nullptr};
  platform::Mutex ring_mu_;  // the event ring lock
  EventRing* events_ RT_GUARDED_BY(ring_mu_) = nullptr;
  std::shared_ptr<rtlinkio::RtDevice> device_ RT_GUARDED_BY(ring_mu_);
  std::atomic<bool> bridge_running_{false};
  std::atomic<bool> command_running_{false};
  std::atomic<std::uint64_t> events_posted_{0}, ring_high_water_{0}, ring_full_{0}, device_dropped_{0};
  std::atomic<std::uint64_t> sockets_refused_{0};
  std::atomic<bool> limit_said_{false};
  std::atomic<std::size_t> socket_limit_;
  SerialCounters serial_;
  rtlink::ServiceThreads threads_{link_};
};

}  // namespace netio
