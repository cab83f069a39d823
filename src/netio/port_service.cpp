/*
 * Carries serial and socket traffic between the kernel and the host through two rings in the
 * kernel's memory. start_service() checks both rings and starts two threads: the bridge polls the
 * sockets of the channel list and turns readiness into events, while the command thread drains
 * posted commands and carries them out. ring_mu_ covers choosing, filling and publishing an event
 * slot, because bridge, serial and device-change events share one ring. Commands that change what
 * is to be polled signal wake_, so that the bridge rebuilds its poll set. Both loops run while
 * link_.rt_running holds; release_all() then drops the rings and closes what is left.
 */
#include "netio/port_service.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hostcall/numbers.hpp"
#include "platform/debug_log.hpp"
#include "platform/errors.hpp"
#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/shm_atomic.hpp"
#include "platform/threads.hpp"
#include "rtlink/driver_io.hpp"

namespace netio {

namespace {

// Upper bound of one poll: without a wake, a channel change is noticed after half a second at the
// latest.
constexpr int kBridgeWaitMs = 500;
// The command ring is looked at after this time even if no signal came.
constexpr int kCommandWaitMs = 2;
constexpr int kCommandThreadGraceMs = 20;
constexpr int kSendAttempts = 3;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
// Exactly four bytes with no terminating NUL, so sizeof gives the length to compare.
constexpr char kEchoPrefix[4] = {'G', 'e', 't', ' '};

void sleep_1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// EINTR counts as "nothing there", so that an interrupted receive is not taken for a broken
// connection.
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// The address is stored as it comes, already in network order; only the port is swapped.
sockaddr_in ipv4(std::uint32_t address_net, std::uint16_t port_host) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address_net;
  sa.sin_port = htons(port_host);
  return sa;
}

// The present flags are read first, so that adding O_NONBLOCK keeps the others. If they can't be
// read, the descriptor stays as it was.
void set_non_blocking_fd(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void set_int_option(int fd, int level, int name, int value) {
  (void)::setsockopt(fd, level, name, &value, sizeof(value));
}

// Sends what remains at most three times; false when a send failed.
bool send_all(int fd, const std::uint8_t* p, std::size_t n) {
  std::size_t done = 0;
  for (int i = 0; i < kSendAttempts && done < n; ++i) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; SIGPIPE would by
    // default end the process.
    ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
    if (r < 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// The kernel's 32-bit length of a buffer: refused when negative.
bool length_ok(std::int32_t n, std::size_t limit) { return n >= 0 && static_cast<std::size_t>(n) <= limit; }

// RTHOST_MAX_KERNEL_SOCKETS, else the default or a quarter of the
// process's descriptor limit when that is lower.
std::size_t socket_limit_from_environment() {
  // Only a whole positive decimal number counts: "500" gives 500, while "500x" and "0" fall
  // through to the computed limit.
  if (const char* v = std::getenv("RTHOST_MAX_KERNEL_SOCKETS"); v && *v) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    if (end && *end == 0 && n > 0) return static_cast<std::size_t>(n);
  }
  rlimit rl{};
  // A quarter leaves descriptors for the rest of the process. A limit of 1024 gives at most 256; a
  // limit of 40 gives 10, which is raised to 16.
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    return std::max<std::size_t>(16, std::min<std::size_t>(kDefaultSocketLimit, rl.rlim_cur / 4));
  return kDefaultSocketLimit;
}

}  // namespace

PortService::PortService(rtlink::Link& link, rtlink::HostMessages& messages)
    : link_(link), messages_(messages), socket_limit_(socket_limit_from_environment()) {}

// Formats once and hands the same text to the debug output and to the pending messages. Text
// longer than 2047 characters is cut.
void PortService::view_message(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, which can exceed the buffer; strlen
  // gives what is really in it.
  std::string_view text(buf, std::strlen(buf));
  platform::debug_output(text);
  messages_.pending().append(text);
}

// Tells whether one more socket may be held. A refusal is counted each time, but announced only
// once per stay at the limit.
bool PortService::socket_room() {
  const std::size_t limit = socket_limit();
  if (sockets_.size() < limit) {
    // Room again: the next time the limit is reached, it is announced anew.
    limit_said_.store(false, std::memory_order_relaxed);
    return true;
  }
  sockets_refused_.fetch_add(1, std::memory_order_relaxed);
  // The exchange lets one caller win, so threads that reach the limit together print one message.
  if (!limit_said_.exchange(true, std::memory_order_relaxed))
    view_message("The kernel holds %zu sockets, its limit: further sockets are refused until it closes some.\r\n",
                 limit);
  return false;
}

// The threads use this object, so they are joined before its members go.
PortService::~PortService() { teardown(); }

void PortService::register_calls(hostcall::Table& t) {
  namespace call = hostcall::call;
  t.set<&PortService::start_service>(call::kStartPortService, "start port service", *this);
  t.set<&PortService::open_serial>(call::kOpenSerialPort, "open serial port", *this);
  t.set<&PortService::close_serial>(call::kCloseSerialPort, "close serial port", *this);
  t.set<&PortService::configure_serial>(call::kConfigureSerialPort, "configure serial port", *this);
  t.set<&PortService::create_socket>(call::kCreateSocket, "create socket", *this);
  t.set<&PortService::close_socket>(call::kCloseSocket, "close socket", *this);
  t.set<&PortService::set_non_blocking>(call::kSetSocketNonBlocking, "set socket non-blocking", *this);
  t.set<&PortService::listen>(call::kListen, "listen", *this);
  t.set<&PortService::connect>(call::kConnect, "connect", *this);
  t.set<&PortService::accept>(call::kAccept, "accept", *this);
  t.set<&PortService::bind>(call::kBind, "bind", *this);
  t.set<&PortService::test_connection>(call::kTestConnection, "test connection", *this);
  t.set<&PortService::send>(call::kSendSocket, "send on socket", *this);
  t.set<&PortService::receive>(call::kReceiveSocket, "receive from socket", *this);
  t.set<&PortService::send_datagram>(call::kSendDatagram, "send datagram", *this);
  t.set<&PortService::receive_datagram>(call::kReceiveDatagram, "receive datagram", *this);
  t.set<&PortService::write_serial>(call::kWriteSerialPort, "write serial port", *this);
}

// ---------------------------------------------------------------- life

platform::Status PortService::prepare() {
  // Joined first, since the threads of the previous run work on the channels and rings that
  // release_all() drops.
  threads_.join_all();
  release_all();
  return {};
}

// Only cuts the bridge's poll short. The loops themselves end when link_.rt_running is cleared.
void PortService::stop() { wake_.signal(); }

void PortService::teardown() {
  wake_.signal();
  threads_.join_all();
  release_all();
}

// Takes the rings away before closing anything. With events_ null under ring_mu_, a poster finds
// no slot and returns, so no event is written into memory of a run that has ended. Called before a
// start, at the bridge's end and on teardown.
void PortService::release_all() {
  {
    platform::MutexLock g(ring_mu_);
    events_ = nullptr;
    device_.reset();
  }
  commands_.store(nullptr, std::memory_order_release);
  for (auto& ch : channels_.take_all()) {
    if (ch->serial) close_serial_channel(*ch);
    else close_channel_socket(*ch);
  }
  // Sockets handed out without a channel (accepted connections the kernel
  // did not register) end with the run too.
  for (auto& s : sockets_.take_all()) (void)s->close();
}

std::int32_t PortService::start_service(hostcall::Call& c) {
  // Both rings must lie whole in the kernel's memory: the threads use them
  // for the whole run, outside any fault guard.
  auto* cmd = static_cast<CommandRing*>(c.buffer(0, sizeof(CommandRing)));
  // The size asked for is that of the whole ring: 8 + 60 * 2088 = 125288 bytes here, 16 + 48 *
  // 2080 = 99856 for the command ring.
  auto* ev = static_cast<EventRing*>(c.buffer(1, sizeof(EventRing)));
  // The entries hold 64-bit handles and flags that are accessed atomically, so the ring must start
  // on an 8-byte boundary.
  auto aligned = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(std::uint64_t) == 0; };
  if (!cmd || !ev || !aligned(cmd) || !aligned(ev)) return err::kBadArgument;
  // One pair of threads per run.
  if (bridge_running_.load(std::memory_order_acquire) || command_running_.load(std::memory_order_acquire))
    return err::kNotReady;
  auto dev = link_.device();
  if (!dev || !wake_.valid()) return err::kNoResources;
  // Whatever a run before left in the list is closed, not only forgotten.
  release_all();
  {
    platform::MutexLock g(ring_mu_);
    events_ = ev;
    // Kept for events published without a device pointer, those of serial ports and device
    // changes.
    device_ = dev;
  }
  commands_.store(cmd, std::memory_order_release);
  // Set before the threads exist: a second start is refused from here on, and a thread that ends
  // quickly can't have its false overwritten by a late true.
  bridge_running_.store(true, std::memory_order_release);
  command_running_.store(true, std::memory_order_release);
  if (!threads_.spawn(&PortService::bridge_main, this, dev.get())) {
    // No thread runs yet, so both flags go back and a later start can be tried.
    bridge_running_.store(false, std::memory_order_release);
    command_running_.store(false, std::memory_order_release);
    return err::kNoResources;
  }
  if (!threads_.spawn(&PortService::command_main, this, dev.get())) {
    // The bridge is already running and clears its own flag when it ends; only the command flag is
    // taken back here.
    command_running_.store(false, std::memory_order_release);
    return err::kNoResources;
  }
  c.set_r0(0);
  return 0;
}

// ---------------------------------------------------------------- event ring

void PortService::notify(rtlinkio::RtDevice* dev) {
  // With no device the event still stands in the ring; only the notification is left out.
  if (dev) rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_NOTIFY, nullptr, 0, nullptr, 0);
}

// Gives the slot at write_index, or null when there is no ring or the kernel still holds that
// slot. Slots are used strictly in order, so one untaken slot stops posting even if later ones are
// free. The caller keeps ring_mu_ until the slot is published, or two posters could fill the same
// one.
EventEntry* PortService::free_slot() {
  if (!events_) return nullptr;
  // The modulo keeps the index inside the array whatever the ring memory holds: 61 becomes 1.
  std::uint32_t w = shm::load_relaxed(&events_->write_index) % kEventEntries;
  EventEntry& e = events_->entries[w];
  // Pairs with the kernel's release of the posted flag when it took the slot.
  return shm::load_acquire(&e.posted) == 0 ? &e : nullptr;
}

// Hands a filled slot to the kernel; the caller holds ring_mu_. The posted flag goes up after the
// fields and the notification comes last, so a kernel woken by it finds a complete event.
void PortService::publish_event(EventEntry& e, rtlinkio::RtDevice* dev) {
  std::uint32_t w = shm::load_relaxed(&events_->write_index) % kEventEntries;
  shm::store_relaxed(&e.reserved32, std::uint32_t{0});
  // Every field written before; pairs with the kernel's acquire load.
  shm::publish(&e.posted, std::uint32_t{1});
  // After slot 59 the index returns to 0.
  shm::store_release(&events_->write_index, static_cast<std::uint32_t>((w + 1) % kEventEntries));
  notify(dev ? dev : device_.get());
  events_posted_.fetch_add(1, std::memory_order_relaxed);
  // Counts the slots the kernel has not yet taken. ring_mu_ keeps other posters out, so a plain
  // compare and store is enough to hold the maximum.
  std::uint64_t busy = 0;
  for (const EventEntry& x : events_->entries) busy += shm::load_acquire(&x.posted) != 0 ? 1 : 0;
  if (busy > ring_high_water_.load(std::memory_order_relaxed)) ring_high_water_.store(busy, std::memory_order_relaxed);
}

// Each value is read on its own, so the list is not one consistent moment while traffic runs.
void PortService::counters(std::vector<rtlink::Counter>& out) const {
  out.push_back({"events_posted", events_posted_.load(std::memory_order_relaxed)});
  out.push_back({"event_ring_high_water", ring_high_water_.load(std::memory_order_relaxed)});
  out.push_back({"event_ring_full", ring_full_.load(std::memory_order_relaxed)});
  out.push_back({"device_events_dropped", device_dropped_.load(std::memory_order_relaxed)});
  out.push_back({"sockets_refused", sockets_refused_.load(std::memory_order_relaxed)});
  auto v = [](const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  out.push_back({"serial_bytes_written", v(serial_.bytes_written)});
  out.push_back({"serial_write_refused_bytes", v(serial_.write_refused)});
  out.push_back({"serial_line_errors", v(serial_.line_errors)});
  out.push_back({"serial_input_purged_bytes", v(serial_.input_purged)});
  out.push_back({"serial_output_purges", v(serial_.output_purged)});
}

// Blocks until the next slot is free, the ring is gone or the run ends. The lock is dropped before
// each sleep, so other posters can go on. Nothing is reserved: another poster may take the slot
// first, and callers must ask free_slot() again.
void PortService::wait_for_free_slot() {
  bool counted = false;
  while (link_.rt_running.load(std::memory_order_acquire)) {
    {
      platform::MutexLock g(ring_mu_);
      if (!events_ || free_slot()) return;
    }
    // One count per wait, not per turn: a stall of 30 ms adds 1.
    if (!counted) ring_full_.fetch_add(1, std::memory_order_relaxed);
    counted = true;
    sleep_1ms();
  }
}

// Never waits: when the ring is full the event is dropped and counted, and the caller gets false.
bool PortService::post_device_change() {
  platform::MutexLock g(ring_mu_);
  EventEntry* e = free_slot();
  if (!e) {
    device_dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  e->length = 0;
  e->channel = 0;
  // The event belongs to no port or socket, so the handle is all ones instead of a real one.
  e->handle = kAllOnes;
  e->type = event::kDeviceChange;
  publish_event(*e, nullptr);
  return true;
}

SerialPost PortService::post_serial_data(SerialPort& port) {
  platform::MutexLock g(ring_mu_);
  if (!events_) return SerialPost::RingBusy;
  // The slot is secured before the port is read, because bytes once read would have nowhere to go
  // if the ring were full.
  EventEntry* e = free_slot();
  if (!e) {
    ring_full_.fetch_add(1, std::memory_order_relaxed);
    return SerialPost::RingBusy;  // the bytes wait in the driver
  }
  std::size_t n = port.read(e->data);
  // The slot was not published, so its posted flag is still 0 and the next event uses it.
  if (n == 0) return SerialPost::Nothing;
  e->length = static_cast<std::int32_t>(n);
  e->channel = port.channel();
  e->handle = port.handle();
  e->type = event::kSerialData;
  publish_event(*e, nullptr);
  return SerialPost::Posted;
}

// ---------------------------------------------------------------- bridge thread

void PortService::bridge_main(rtlinkio::RtDevice* dev) {
  rtlink::ServiceThreadScope counted(link_);  // counted in by start_service()
  {
    rtlink::WakeOnStop wake(link_, wake_.fd());
    platform::raise_thread_priority();
    platform::keep_awake_acquire();
    while (link_.rt_running.load(std::memory_order_acquire)) bridge_pass(dev);
    platform::keep_awake_release();
  }
  // Gives the command thread up to 20 sleeps of 1 ms to finish its last command before the
  // channels and rings are released.
  for (int i = 0; i < kCommandThreadGraceMs && command_running_.load(std::memory_order_acquire); ++i) sleep_1ms();
  release_all();
  // Cleared last. start_service() refuses while it is set, so the release above can't take away
  // the rings of a new run.
  bridge_running_.store(false, std::memory_order_release);
}

// One round: builds the poll set from the channel list, waits, then serves each ready channel. The
// snapshot holds references, so a channel the command thread removes meanwhile stays a valid
// object. In "at", each channel has its index in fds, or -1 when it is not polled.
void PortService::bridge_pass(rtlinkio::RtDevice* dev) {
  std::vector<std::shared_ptr<Channel>> list = channels_.snapshot();
  std::vector<pollfd> fds;
  std::vector<int> at(list.size(), -1);
  fds.push_back({wake_.fd(), POLLIN, 0});
  // Several channels can share a socket, which is then polled once. If the first and third channel
  // share one and the second is serial, fds holds the wake descriptor and the socket, and "at" is
  // 1, -1, 1.
  std::unordered_map<const Socket*, int> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Channel& ch = *list[i];
    if (ch.serial || ch.closed.load(std::memory_order_acquire) || !ch.socket) continue;
    // A stream socket that neither listens nor connects reports a hang-up to poll, which would be
    // served as a close. It is therefore left out until armed; datagram sockets need no such step.
    if (!ch.datagram && !ch.socket->armed.load(std::memory_order_acquire)) continue;
    if (auto it = seen.find(ch.socket.get()); it != seen.end()) {
      at[i] = it->second;
      if (ch.connecting.load(std::memory_order_acquire)) fds[static_cast<std::size_t>(at[i])].events |= POLLOUT;
      continue;
    }
    // Only the number is taken out; the poll runs outside with_fd(). The socket may be closed
    // meanwhile, so fill_from_socket() looks at the descriptor again.
    int fd = ch.socket->with_fd([](int f) { return f; });
    if (fd < 0) continue;
    short events = POLLIN;
    // Asked for only during a connect: an idle connected socket is usually writable and would end
    // every poll at once.
    if (ch.connecting.load(std::memory_order_acquire)) events |= POLLOUT;
    at[i] = static_cast<int>(fds.size());
    seen.emplace(ch.socket.get(), at[i]);
    fds.push_back({fd, events, 0});
  }
  int r = ::poll(fds.data(), fds.size(), kBridgeWaitMs);
  if (fds[0].revents & POLLIN) {
    // Reading takes the pending signal away; otherwise the next poll would return immediately.
    std::uint64_t v;
    ssize_t rd = ::read(wake_.fd(), &v, sizeof(v));
    (void)rd;
  }
  if (r <= 0) return;
  for (std::size_t i = 0; i < list.size() && link_.rt_running.load(std::memory_order_acquire); ++i) {
    if (at[i] < 0) continue;
    Channel& ch = *list[i];
    if (ch.closed.load(std::memory_order_acquire)) continue;
    short rev = fds[static_cast<std::size_t>(at[i])].revents;
    // The order matters: a failed connect can show POLLOUT together with POLLERR or POLLHUP. It
    // must go to the receive path, which turns the error into a close event, not to the connect
    // test.
    if (rev & (POLLIN | POLLERR | POLLHUP)) serve_readable(ch, dev);
    else if ((rev & POLLOUT) && ch.connecting.load(std::memory_order_acquire)) connect_test(ch, dev);
  }
}

// Posts at most one event for the channel, so a busy socket does not keep the others waiting in
// this pass. It repeats only while the ring is full, releasing ring_mu_ between tries.
void PortService::serve_readable(Channel& ch, rtlinkio::RtDevice* dev) {
  while (link_.rt_running.load(std::memory_order_acquire)) {
    bool posted = false;
    {
      platform::MutexLock g(ring_mu_);
      if (!events_) return;
      if (EventEntry* e = free_slot()) {
        if (fill_from_socket(ch, *e)) {
          publish_event(*e, dev);
          posted = true;
        }
        // A slot was free but the socket gave nothing to report; the slot stays unposted.
        if (!posted) return;
      }
    }
    if (posted) {
      // Never overwrite an event the kernel has not taken.
      wait_for_free_slot();
      return;
    }
    sleep_1ms();  // the ring is full: the data waits in the socket
  }
}

// Turns one readiness into one event, as a listener, a datagram socket or a stream. The caller
// holds ring_mu_ and passes a free slot. True means the slot may be published; on false it may be
// partly written, which is harmless while posted is 0.
bool PortService::fill_from_socket(Channel& ch, EventEntry& e) {
  std::shared_ptr<Socket> s = ch.socket;
  std::shared_ptr<Socket> accepted;
  bool filled = s->with_fd([&](int& fd) {
    // Checked again inside with_fd(), since a command may have closed the socket after the poll
    // set was built.
    if (fd < 0 || ch.closed.load(std::memory_order_acquire)) return false;
    if (ch.listening.load(std::memory_order_acquire)) {
      sockaddr_in peer{};
      socklen_t len = sizeof(peer);
      int nfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (nfd < 0) return false;
      if (!socket_room()) {
        // At the limit the connection is refused, not left waiting: the
        // listening socket would stay readable for good.
        ::close(nfd);
        return false;
      }
      accepted = sockets_.add(nfd);
      // Already connected, so it may be polled as soon as a channel refers to it. The kernel makes
      // that channel with kRegisterAccepted, passing back the handle below, which is the
      // descriptor number.
      accepted->armed.store(true, std::memory_order_release);
      e.handle = static_cast<std::uint64_t>(std::int64_t{nfd});
      e.port = ntohs(peer.sin_port);
      e.address = peer.sin_addr.s_addr;
      e.length = 0;
      e.channel = ch.number;
      e.type = event::kAccepted;
      set_int_option(nfd, IPPROTO_TCP, TCP_NODELAY, 1);
      return true;
    }
    if (ch.datagram) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = ::recvfrom(fd, e.data, kPortDataSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      // A datagram starting with these four bytes goes back to its sender whole and makes no
      // event. The slot may still hold data of an earlier event, so the length is tested before
      // the bytes are compared.
      if (n >= 4 && std::memcmp(e.data, kEchoPrefix, sizeof(kEchoPrefix)) == 0) {
        (void)::sendto(fd, e.data, static_cast<std::size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&from), len);
        return false;
      }
      // An empty datagram is dropped like a failed receive; on a stream, zero means the peer has
      // closed.
      if (n <= 0) return false;
      e.port = ntohs(from.sin_port);
      e.address = from.sin_addr.s_addr;
      e.length = static_cast<std::int32_t>(n);
      e.channel = ch.number;
      e.handle = ch.handle;
      e.type = event::kDatagram;
      return true;
    }
    // Takes at most one slot's worth. With 5000 bytes waiting, successive passes can post 2048,
    // 2048 and 904, because poll reports the socket again while data remains.
    ssize_t n = ::recv(fd, e.data, kPortDataSize, MSG_DONTWAIT);
    if (n < 0 && would_block(errno)) return false;  // nothing there after all
    e.channel = ch.number;
    e.handle = ch.handle;
    if (n > 0) {
      e.length = static_cast<std::int32_t>(n);
      e.type = event::kStreamData;
      return true;
    }
    // Closed by the peer, or failed (a connect too): the one close event of
    // this channel.
    ch.connecting.store(false, std::memory_order_release);
    ch.closed.store(true, std::memory_order_release);
    // Taken out of the table before the descriptor is closed: the system may give the same number
    // to a new socket at once, and a lookup must not find the old one.
    sockets_.forget(s);
    ::close(fd);
    // fd refers to the socket's own descriptor, so later users of with_fd() see -1 and do nothing.
    fd = -1;
    // Not a byte count here: a close event writes no data.
    e.length = 1;
    e.type = event::kClosed;
    return true;
  });
  return filled;
}

// Asks without waiting whether a connect has succeeded, and if so moves the channel from
// connecting to connected. After that the bridge no longer asks for POLLOUT on its behalf.
bool PortService::established(Channel& ch) {
  bool ok = ch.socket && ch.socket->with_fd([](int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
    // Writable alone is not proof, as a failed connect reports it too; only a connected socket has
    // a peer name.
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
    set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    return true;
  });
  if (!ok) return false;
  ch.connecting.store(false, std::memory_order_release);
  ch.connected.store(true, std::memory_order_release);
  return true;
}

void PortService::connect_test(Channel& ch, rtlinkio::RtDevice* dev) {
  platform::MutexLock g(ring_mu_);
  // The slot comes before the test, because established() clears the connecting flag. Done the
  // other way round, a full ring would lose the connected event, as no later pass would test
  // again.
  EventEntry* e = free_slot();
  if (!e) return;  // a later pass tries again
  if (!established(ch)) return;
  e->length = 1;
  e->channel = ch.number;
  e->type = event::kConnected;
  publish_event(*e, dev);
}

// ---------------------------------------------------------------- command thread

void PortService::command_main(rtlinkio::RtDevice* dev) {
  // Each turn hands the driver the wait id and this thread's event, waits briefly, then drains the
  // ring. A failing driver call ends the thread.
  rtlink::ServiceThreadScope counted(link_);  // counted in by start_service()
  {
    platform::Event ev;
    if (!ev.valid()) {
      messages_.post_any_thread("CreateEvent Error[%d]\n", errno);
      command_running_.store(false, std::memory_order_release);
      return;
    }
    rtlink::WakeOnStop wake(link_, ev.fd());
    platform::raise_thread_priority();
    platform::keep_awake_acquire();
    CommandRing* ring = commands_.load(std::memory_order_acquire);
    std::uint8_t wait[rtproto::kWaitInputSize];
    while (ring && link_.rt_running.load(std::memory_order_acquire)) {
      // Bytes 0 to 3 hold the wait id and bytes 4 to 11 the event's descriptor, both
      // little-endian. The same buffer also receives the output, so it is filled anew each turn.
      le::put32(wait, shm::load_relaxed(&ring->wait_id));
      le::put64(wait + 4, static_cast<std::uint64_t>(ev.fd()));
      if (!rtlink::DeviceIoControl(*dev, rtproto::IOCTL_RT_WAIT_RING, wait, sizeof(wait), wait, sizeof(wait))) break;
      ev.wait(kCommandWaitMs);
      serve_commands(*ring);
    }
    platform::keep_awake_release();
  }
  command_running_.store(false, std::memory_order_release);
}

// Serves entries in order from read_index up to the first one not posted, and returns how many.
// With read_index 46 and three entries posted, it serves 46, 47 and 0 and leaves read_index at 1.
std::size_t PortService::serve_commands(CommandRing& ring) {
  std::size_t served = 0;
  std::uint32_t i = shm::load_relaxed(&ring.read_index) % kCommandEntries;
  // Pairs with the kernel's publish of the posted flag after filling the entry.
  while (shm::load_acquire(&ring.entries[i].posted) != 0) {
    run_command(ring.entries[i]);
    // Carried out before the entry goes back; pairs with the kernel's acquire.
    shm::publish(&ring.entries[i].posted, std::uint32_t{0});
    i = (i + 1) % kCommandEntries;
    shm::store_release(&ring.read_index, i);
    ++served;
  }
  return served;
}

// Carries out one command without reporting a result: an unknown handle, or one of the wrong kind,
// makes it do nothing.
void PortService::run_command(const CommandEntry& e) {
  const std::uint32_t code = e.code;
  const std::uint64_t handle = e.handle;
  // Read once from the shared entry, so the length that is checked is the length that is used.
  const std::int32_t length = e.length;
  // Data commands with a length outside the entry's data area do nothing.
  auto data_ok = [&] { return length_ok(length, kPortDataSize); };
  auto socket = [&] { return sockets_.find(static_cast<std::int64_t>(handle)); };
  switch (code) {
    case command::kWriteSerial: {
      if (!data_ok()) return;
      auto ch = channels_.find(handle);
      if (handle == 0 || !ch || !ch->serial || !ch->port) return;
      (void)ch->port->write(e.data, static_cast<std::size_t>(length));  // queued, or refused and counted
      return;
    }
    case command::kSend: {
      if (!data_ok()) return;
      if (auto s = socket())
        s->with_fd([&](int fd) { return fd >= 0 && send_all(fd, e.data, static_cast<std::size_t>(length)); });
      return;
    }
    case command::kSendDatagram: {
      if (!data_ok()) return;
      sockaddr_in to = ipv4(e.address, e.port);
      if (auto s = socket())
        s->with_fd([&](int fd) {
          return fd >= 0 && ::sendto(fd, e.data, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                                     reinterpret_cast<sockaddr*>(&to), sizeof(to)) >= 0;
        });
      return;
    }
    case command::kListen: {
      auto ch = channels_.find(handle);
      if (!ch || ch->serial || !ch->socket) return;
      // Marked before the socket is armed; otherwise the bridge could poll it and receive from it
      // as a stream instead of accepting.
      ch->listening.store(true, std::memory_order_release);
      if (ch->socket->with_fd([](int fd) { return fd >= 0 && ::listen(fd, 1) == 0; }))
        ch->socket->armed.store(true, std::memory_order_release);
      wake_.signal();
      return;
    }
    case command::kConnect: {
      auto ch = channels_.find(handle);
      if (!ch || ch->serial || !ch->socket) return;
      // Set before the connect starts, so that the bridge watches for POLLOUT as soon as the
      // socket is armed.
      ch->connecting.store(true, std::memory_order_release);
      sockaddr_in to = ipv4(e.address, e.port);
      // Watched whether the connect is under way or failed at once: a
      // socket whose connect failed reports it to the bridge, which posts
      // the channel's close event.
      bool tried = ch->socket->with_fd([&](int fd) {
        if (fd < 0) return false;
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        return true;
      });
      if (tried) ch->socket->armed.store(true, std::memory_order_release);
      wake_.signal();
      return;
    }
    case command::kCloseSocket: {
      auto ch = channels_.find(handle);
      if (!ch || ch->serial) return;  // a serial channel is not closed by a socket command
      // The lookup above only settles the kind of channel. What remove() returns decides, since
      // the channel may have left the list in between.
      if ((ch = channels_.remove(handle))) close_channel_socket(*ch);
      wake_.signal();
      return;
    }
    case command::kCloseSerial: {
      auto ch = channels_.find(handle);
      if (!ch || !ch->serial) return;
      if ((ch = channels_.remove(handle))) close_serial_channel(*ch);
      return;
    }
    case command::kRegisterAccepted: {
      auto s = socket();
      if (!s) return;  // not a socket the host handed out
      s->with_fd([](int fd) {
        if (fd >= 0) set_non_blocking_fd(fd);
        return 0;
      });
      // Ties the kernel's channel number to a socket that accept handed out earlier. The handle
      // stays the same, so later commands can find both the channel and the socket by it.
      auto ch = std::make_shared<Channel>();
      ch->handle = handle;
      ch->number = e.channel;
      ch->socket = s;
      channels_.add(std::move(ch));
      wake_.signal();
      return;
    }
    case command::kCloseSocketOnly: {
      auto s = socket();
      if (!s) return;
      // Channels of the socket stay in the list, closed: never watched again.
      for (auto& ch : channels_.snapshot())
        if (ch->socket == s) ch->closed.store(true, std::memory_order_release);
      (void)sockets_.close(s);
      wake_.signal();
      return;
    }
    case command::kSetNonBlocking: {
      if (auto s = socket())
        s->with_fd([](int fd) {
          if (fd >= 0) set_non_blocking_fd(fd);
          return 0;
        });
      return;
    }
    case command::kKeepAlive:
    case command::kKeepAliveTimes: {
      if (auto s = socket())
        s->with_fd([&](int fd) {
          if (fd < 0) return 0;
          set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
          if (code == command::kKeepAliveTimes) {
            // These options take whole seconds: 2000 / 1000 gives 2 s of idle time before the
            // first probe, 6000 / 1000 gives 6 s between probes.
            set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveTimeMs / 1000);
            set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalMs / 1000);
          }
          return 0;
        });
      return;
    }
    default:
      return;  // 5 and unknown codes: nothing
  }
}

// ---------------------------------------------------------------- channels

void PortService::close_channel_socket(Channel& ch) {
  // The exchange makes the first closer the only one: a channel already closed by the peer or by a
  // command is not closed again.
  bool was_closed = ch.closed.exchange(true, std::memory_order_acq_rel);
  if (!was_closed && ch.socket) (void)sockets_.close(ch.socket);
}

void PortService::close_serial_channel(Channel& ch) {
  // The port is closed while the channel still holds it; the flag then tells anyone with a
  // remaining reference that the channel is finished.
  if (ch.port) ch.port->close();
  ch.closed.store(true, std::memory_order_release);
  // The object goes with the last reference: the channel's, or a call's
  // that found it before it left the list.
}

}  // namespace netio
