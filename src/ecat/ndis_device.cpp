/*
 * Opens one network interface by name, receives its frames on a thread of its own and sends frames
 * for its callers. open() loads the library, opens the adapter, starts receive_loop() and waits
 * for its started() answer. Each batch then goes from poll() through the adapter's dispatch to
 * on_frame(), which passes frames on towards queue 4 and marks whether a notification is due. When
 * the capture fails, lose() drops the adapter and wait_for_return() puts a new one in its place.
 * pcap_mu_ covers replacing the adapter, dispatching and sending; close() joins the thread before
 * the adapter goes.
 */
#include "ecat/ndis_device.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "hostcall/dispatcher.hpp"
#include "platform/threads.hpp"

namespace ecat {

namespace {

// How often the receive thread reads the capture buffer's drop count.
constexpr auto kDropReadingInterval = std::chrono::milliseconds(50);
// While the adapter is gone: how often its interface is looked at besides
// the link changes the kernel announces.
constexpr int kReturnLookMs = 250;

// The interface exists and is up.
bool interface_up(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ || ::if_nametoindex(name.c_str()) == 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq r{};
  // The zeroed ifreq supplies the NUL: the length check above leaves at least one byte of the
  // IFNAMSIZ array unwritten.
  std::memcpy(r.ifr_name, name.data(), name.size());
  bool up = ::ioctl(s, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags & IFF_UP) != 0;
  ::close(s);
  return up;
}

// A socket that becomes readable when a network interface changes; -1
// when it cannot be made (then the periodic look alone finds the return).
int link_change_socket() {
  int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (s < 0) return -1;
  sockaddr_nl a{};
  a.nl_family = AF_NETLINK;
  // Joins the link group only, so address and route changes do not wake the waiting thread.
  a.nl_groups = RTMGRP_LINK;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace

CEcNdisDevice::CEcNdisDevice(std::string name, std::int32_t number, hostcall::Dispatcher& queue4,
                             std::shared_ptr<AdapterCounters> counters, rtlink::HostMessages& messages,
                             std::string library)
    : name_(std::move(name)),
      number_(number),
      queue4_(queue4),
      counters_(std::move(counters)),
      messages_(messages),
      library_(std::move(library)) {}

CEcNdisDevice::~CEcNdisDevice() {
  // The adapter must be closed before the library is unloaded, since closing it calls through the
  // library's entry points.
  close();
  lib_.unload();
}

std::uint32_t CEcNdisDevice::open() {
  {
    std::lock_guard<std::mutex> g(pcap_mu_);
    // A receive thread that ended by itself stays joinable, so the device still counts as open
    // until close() has joined it.
    if (adapter_ || receiver_.joinable()) return kAlreadyOpen;
  }
  if (!lib_.load(library_)) {
    open_error_ = lib_.error();
    return kNoPacketLibrary;
  }
  auto names = adapter_names(lib_, &open_error_);
  if (!names) return kNoSuchAdapter;
  auto adapter = std::make_unique<PacketAdapter>(lib_);
  bool taken = false;
  // Stays the reason only when no listed name matches; a match that fails to open overwrites it
  // with its own.
  open_error_ = "no adapter of that name";
  for (const std::string& n : *names) {
    if (n != name_) continue;
    if (adapter->open(n, &open_error_)) {
      taken = true;
      break;
    }
  }
  if (!taken) return kNoSuchAdapter;
  open_error_.clear();
  mac_ = adapter->mac();
  {
    std::lock_guard<std::mutex> g(pcap_mu_);
    adapter_ = std::move(adapter);
  }
  // Without the event, a thread blocked in poll() could not be woken by close(). No thread exists
  // yet, so this close() only drops the adapter.
  if (!stop_event_.valid()) {
    open_error_ = "no stop event";
    close();
    return kReceiverFailed;
  }
  // An earlier close() leaves the flag true, and a new thread would then end at once. Both fields
  // are reset before the thread exists, so nothing else reads them here.
  stop_.store(false, std::memory_order_release);
  start_state_ = 0;
  try {
    receiver_ = std::thread(&CEcNdisDevice::receive_loop, this);
  } catch (...) {
    open_error_ = "the receive thread cannot be made";
    close();
    return kReceiverFailed;
  }
  std::unique_lock<std::mutex> g(start_mu_);
  // The predicate also covers a thread that answered before this wait began, as well as spurious
  // wake-ups.
  start_cv_.wait(g, [&] { return start_state_ != 0; });
  if (start_state_ != 1) {
    g.unlock();
    open_error_ = "the receive thread ended before it started";
    close();
    return kReceiverFailed;
  }
  return 0;
}

void CEcNdisDevice::close() {
  // Joining comes first because the loop keeps a plain pointer to the adapter between its locked
  // sections. It also runs before pcap_mu_ is taken, since the thread needs that mutex to finish
  // its batch.
  if (receiver_.joinable()) {
    stop_.store(true, std::memory_order_release);  // pairs with the loop's acquire loads
    stop_event_.signal();
    receiver_.join();
    (void)stop_event_.wait(0);  // reset for a later open
  }
  std::lock_guard<std::mutex> g(pcap_mu_);
  adapter_.reset();
}

std::uint32_t CEcNdisDevice::send(const void* frame, std::uint32_t n) {
  std::lock_guard<std::mutex> g(pcap_mu_);
  if (!adapter_ || !adapter_->is_open()) {
    // Gone (and not back yet), or closed.
    counters_->send_failed.fetch_add(1, std::memory_order_relaxed);
    return kSendNotOpen;
  }
  if (!adapter_->send(frame, n)) {
    counters_->send_failed.fetch_add(1, std::memory_order_relaxed);
    return kSendRefused;
  }
  counters_->sent.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void CEcNdisDevice::started(bool ok) {
  std::lock_guard<std::mutex> g(start_mu_);
  start_state_ = ok ? 1 : 2;
  start_cv_.notify_all();
}

// Runs on the receive thread inside dispatch(), so pcap_mu_ is already held: nothing called from
// here may take it again. A full queue also marks the notification as due, so the kernel is
// prompted to empty it.
void CEcNdisDevice::on_frame(void* self, const CapturedFrame& frame) {
  auto* d = static_cast<CEcNdisDevice*>(self);
  Delivery r = deliver_frame(d->queue4_, d->number_, frame, *d->counters_, false);
  if (r == Delivery::Delivered || r == Delivery::QueueFull) d->notify_due_ = true;
}

// Drops the capture buffer counts (32 bits, counting on from the open) are
// added to the adapter's counter as they grow.
void CEcNdisDevice::account_capture_drops() {
  std::optional<std::uint64_t> now;
  {
    std::lock_guard<std::mutex> g(pcap_mu_);
    if (adapter_) now = adapter_->dropped();
  }
  if (!now) return;
  // Subtracting in 32 bits keeps the difference right when the count wraps: from 4294967290 to 4
  // gives 10.
  std::uint32_t delta = static_cast<std::uint32_t>(*now) - static_cast<std::uint32_t>(last_drop_reading_);
  last_drop_reading_ = *now;
  if (delta) counters_->capture_dropped.fetch_add(delta, std::memory_order_relaxed);
}

void CEcNdisDevice::lose(const std::string& why) {
  // Must come before the reset, because the capture's drop count goes away with the adapter.
  account_capture_drops();
  {
    std::lock_guard<std::mutex> g(pcap_mu_);
    adapter_.reset();
  }
  counters_->lost.fetch_add(1, std::memory_order_relaxed);
  messages_.post_any_thread(
      "EtherCAT adapter %d (%s): receiving ended: %s; it is opened again when its interface returns.\r\n", number_,
      name_.c_str(), why.c_str());
}

PacketAdapter* CEcNdisDevice::wait_for_return() {
  // Made before the first look at the interface, so a change that falls between that look and the
  // poll is already queued and ends the poll at once.
  const int changes = link_change_socket();
  PacketAdapter* back = nullptr;
  std::string why;
  while (!back && !stop_.load(std::memory_order_acquire)) {
    if (interface_up(name_)) {
      auto fresh = std::make_unique<PacketAdapter>(lib_);
      // Opened outside the lock, so senders are not held up meanwhile; they find no adapter and
      // get kSendNotOpen. Only the finished adapter is moved in under the lock.
      if (fresh->open(name_, &why)) {
        // mac_ keeps the address taken by open(), so each return is compared with that one and not
        // with the previous return.
        const bool same = fresh->mac() == mac_;
        std::lock_guard<std::mutex> g(pcap_mu_);
        adapter_ = std::move(fresh);
        back = adapter_.get();
        counters_->reopened.fetch_add(1, std::memory_order_relaxed);
        messages_.post_any_thread("EtherCAT adapter %d (%s) is back; receiving again%s.\r\n", number_, name_.c_str(),
                                  same ? "" : " (its hardware address changed)");
        break;
      }
    }
    // The second entry is passed to poll() only when the socket exists; otherwise the timeout
    // alone paces the looks.
    pollfd fds[2] = {{stop_event_.fd(), POLLIN, 0}, {changes, POLLIN, 0}};
    (void)::poll(fds, changes >= 0 ? 2 : 1, kReturnLookMs);
    if (changes >= 0 && (fds[1].revents & POLLIN)) {
      char buf[8192];
      // Empties the socket, as one left-over message would make the next poll return immediately.
      // The contents do not matter: the loop looks at the interface itself again.
      while (::recv(changes, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
    }
  }
  if (changes >= 0) ::close(changes);
  // A newly opened capture counts its drops from zero, so the old reading must not be subtracted
  // from it.
  last_drop_reading_ = 0;
  return back;
}

void CEcNdisDevice::receive_loop() {
  // The adapter object is this thread's until the close joins it: only this
  // thread replaces it (when it went away and returned); sends only use its
  // descriptor, under the capture lock.
  PacketAdapter* a = nullptr;
  {
    std::lock_guard<std::mutex> g(pcap_mu_);
    a = adapter_.get();
  }
  // Answers the waiting opener before leaving; without this call open() would wait forever.
  if (!a || a->read_fd() < 0) {
    started(false);
    return;
  }
  platform::raise_thread_priority();
  last_drop_reading_ = 0;
  receiving_.store(true, std::memory_order_release);
  started(true);
  auto last_reading = std::chrono::steady_clock::now();
  while (!stop_.load(std::memory_order_acquire)) {
    if (!a) {
      // Gone: wait until its interface returns, then receive again.
      receiving_.store(false, std::memory_order_release);
      // A null result means the stop came first, so the loop ends with no adapter in place.
      if (!(a = wait_for_return())) break;
      receiving_.store(true, std::memory_order_release);
      last_reading = std::chrono::steady_clock::now();
    }
    pollfd fds[2] = {{a->read_fd(), POLLIN, 0}, {stop_event_.fd(), POLLIN, 0}};
    // No timeout is needed, as frames, a capture failure and the stop event each end the wait.
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      messages_.post_any_thread("EtherCAT adapter %d (%s): waiting for frames failed.\r\n", number_, name_.c_str());
      break;
    }
    // Looked at before the frames, so a stop is not delayed by another batch.
    if (stop_.load(std::memory_order_acquire)) break;
    if (fds[0].revents == 0) continue;
    // Every frame waiting is posted first, then the kernel is notified once
    // for all of them (also when some found queue 4 full).
    notify_due_ = false;
    auto t0 = std::chrono::steady_clock::now();
    int n;
    std::string failure;
    {
      std::lock_guard<std::mutex> g(pcap_mu_);
      n = a->dispatch(&CEcNdisDevice::on_frame, this);
      // The text belongs to the capture handle, so it is copied under the lock, before lose()
      // destroys the adapter.
      if (n < 0) failure = a->error();
    }
    if (notify_due_) queue4_.notify_kernel();
    auto now = std::chrono::steady_clock::now();
    // The time spans waiting for the lock, posting the frames and notifying the kernel, not the
    // dispatch alone.
    auto us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - t0).count());
    if (us > counters_->longest_batch_us.load(std::memory_order_relaxed))
      counters_->longest_batch_us.store(us, std::memory_order_relaxed);
    if (n < 0) {
      // Called with pcap_mu_ released, since lose() locks it itself. The null pointer then sends
      // the next pass into wait_for_return().
      lose(failure);
      a = nullptr;
      continue;
    }
    // A hang-up counts only once nothing was read: if 5 frames came with it, they are delivered
    // and the next poll reports the condition again.
    if (n == 0 && (fds[0].revents & (POLLHUP | POLLNVAL | POLLERR)) != 0) {
      lose("the adapter is gone");
      a = nullptr;
      continue;
    }
    if (now - last_reading >= kDropReadingInterval) {
      account_capture_drops();
      last_reading = now;
    }
  }
  // Picks up drops since the last periodic reading; when the adapter is already gone this does
  // nothing.
  account_capture_drops();
  receiving_.store(false, std::memory_order_release);
}

}  // namespace ecat
