// The adapter object: one network adapter opened for the kernel's EtherCAT
// master, with its packet library table, its receive thread and its
// counters.
//
// The receive thread runs at the highest thread priority, waits for the
// capture's read event or the stop event, and hands every captured frame to
// the frame delivery with the adapter's number. Once the frames that were
// waiting are posted, it notifies the kernel (one notification for all of
// them: a wake-up costs more than a post, and under load frames arrive in
// batches; the first frame of a batch is posted as soon as it is read). The opener waits until the
// thread has started or has ended (never longer); the closer sets the stop
// flag, signals the stop event and joins the thread.
//
// An adapter whose interface goes away (removed, or taken down) is not
// given up: the receive thread closes its capture, says so in the message
// view and waits for the interface to return (link changes the kernel
// announces, and a look every 250 ms), then opens it again under the same
// number and receives on. Meanwhile sends answer kSendNotOpen.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ecat/frame_delivery.hpp"
#include "ecat/packet.hpp"
#include "platform/event.hpp"
#include "rtlink/host_messages.hpp"

namespace hostcall {
class Dispatcher;
}

namespace ecat {

// Codes of the adapter object.
inline constexpr std::uint32_t kAlreadyOpen = 0x98110012;
inline constexpr std::uint32_t kNoPacketLibrary = 0x9811000C;
inline constexpr std::uint32_t kNoSuchAdapter = 0x98110000;
// The receive thread could not be made or ended before it started.
inline constexpr std::uint32_t kReceiverFailed = 0x98110001;
// send(): not open, refused by the adapter.
inline constexpr std::uint32_t kSendNotOpen = 18;
inline constexpr std::uint32_t kSendRefused = 33;

class CEcNdisDevice {
 public:
  // name: the adapter's device name as the packet library lists it.
  // library: the packet library's file (empty: libpcap).
  CEcNdisDevice(std::string name, std::int32_t number, hostcall::Dispatcher& queue4,
                std::shared_ptr<AdapterCounters> counters, rtlink::HostMessages& messages,
                std::string library = {});
  ~CEcNdisDevice();
  CEcNdisDevice(const CEcNdisDevice&) = delete;
  CEcNdisDevice& operator=(const CEcNdisDevice&) = delete;

  // 0 or one of the codes above. The receive thread runs once it returns 0.
  std::uint32_t open();
  void close();
  // One frame as it is: 0, kSendNotOpen (closed, or gone and not back yet)
  // or kSendRefused; failures counted.
  std::uint32_t send(const void* frame, std::uint32_t n);

  const std::string& name() const { return name_; }
  std::int32_t number() const { return number_; }
  const std::array<std::uint8_t, 6>& mac() const { return mac_; }
  bool receiving() const { return receiving_.load(std::memory_order_acquire); }
  // The reason of the last failed open.
  const std::string& open_error() const { return open_error_; }

 private:
  void receive_loop();
  static void on_frame(void* self, const CapturedFrame& frame);
  void account_capture_drops();
  void started(bool ok);
  // The receive thread: the capture went away (closed, counted, said).
  void lose(const std::string& why);
  // The receive thread: the adapter opened again once its interface is back
  // (nullptr when the stop came first).
  PacketAdapter* wait_for_return();

  const std::string name_;
  const std::int32_t number_;
  hostcall::Dispatcher& queue4_;
  const std::shared_ptr<AdapterCounters> counters_;
  rtlink::HostMessages& messages_;
  std::array<std::uint8_t, 6> mac_{};
  std::string open_error_;

  const std::string library_;
  PacketLibrary lib_;
  // One call at a time on the capture handle: the receive thread's reads
  // and drop counts, sends from the dispatcher threads, the close (so that
  // no send reaches an adapter being closed). Frames are posted under it,
  // the kernel is notified after it.
  std::mutex pcap_mu_;
  std::unique_ptr<PacketAdapter> adapter_;

  std::thread receiver_;
  std::atomic<bool> stop_{false};
  platform::Event stop_event_;
  std::atomic<bool> receiving_{false};
  std::uint64_t last_drop_reading_ = 0;  // receive thread
  bool notify_due_ = false;              // receive thread: frames came to queue 4 in this batch

  // The started handshake: 0 pending, 1 started, 2 ended before starting.
  std::mutex start_mu_;
  std::condition_variable start_cv_;
  int start_state_ = 0;
};

}  // namespace ecat
