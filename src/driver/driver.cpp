/*
 * Simulates a real-time kernel driver in user space: it listens on one Unix socket per device and
 * answers I/O control requests arriving there. The accept thread hands each connection to its own
 * serving thread, which reads a request, passes it to the device's handle() and sends back the
 * reply with its descriptors. Handlers act on memory files shared with the client by descriptor
 * and on event descriptors the client registers. A run goes from the start request to the
 * services-ready request, which launches the named program thread, until a stop joins that thread.
 * mu_, notify_mu_ and program_mu_ guard separate parts of a device's state.
 */
#include "driver/driver.hpp"

#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "driver/kernel_api.hpp"
#include "hostcall/layout.hpp"
#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/socket_io.hpp"
#include "rtlink/shared_block.hpp"
#include "vision/mailbox_layout.hpp"

namespace rtsim {

using namespace rtproto;

std::uint64_t default_data_host_base() {
#if defined(RTSIM_LOW_DATA_BASE)
  return 0x40000000ull;  // inside every sanitizer's application range
#else
  return 0x200000000000ull;
#endif
}

// ---------------------------------------------------------------- programs

void register_builtin_programs();  // programs.cpp

namespace {
// The lock and the table are function-local statics, so they exist on first use, even when a
// registration runs during static initialization.
std::mutex& programs_mu() { static std::mutex m; return m; }
std::map<std::string, Program>& programs() {
  static std::map<std::string, Program> p;
  return p;
}
// Callers run this before taking programs_mu(), because the mutex is not recursive and
// register_program() locks it too.
void ensure_builtins() {
  static std::once_flag once;
  std::call_once(once, [] { register_builtin_programs(); });
}
}  // namespace

// A second registration under the same name replaces the first.
void register_program(const std::string& name, Program p) {
  std::lock_guard<std::mutex> g(programs_mu());
  programs()[name] = std::move(p);
}

// Returns a copy, so the caller can run the program without holding the table lock. An unknown
// name gives an empty function, which start_program() tests for.
Program find_program(const std::string& name) {
  ensure_builtins();
  std::lock_guard<std::mutex> g(programs_mu());
  auto it = programs().find(name);
  return it == programs().end() ? Program{} : it->second;
}

std::vector<std::string> program_names() {
  ensure_builtins();
  std::lock_guard<std::mutex> g(programs_mu());
  std::vector<std::string> v;
  for (auto& [k, _] : programs()) v.push_back(k);
  return v;
}

// ---------------------------------------------------------------- memory

MemFile::~MemFile() {
  // The members still hold their defaults for steps that did not happen, so a half-built object
  // from make_memfile() releases just what it acquired.
  if (view) ::munmap(view, size);
  if (fd >= 0) ::close(fd);
}

namespace {

// Returns null on failure; the early returns drop the shared_ptr, whose destructor closes the
// descriptor. size is set only once the mapping exists, so a non-null view goes with the length to
// unmap.
std::shared_ptr<MemFile> make_memfile(const char* name, std::uint64_t size) {
  auto m = std::make_shared<MemFile>();
  m->fd = ::memfd_create(name, MFD_CLOEXEC);
  if (m->fd < 0) return nullptr;
  if (::ftruncate(m->fd, static_cast<off_t>(size)) != 0) return nullptr;
  // MAP_SHARED makes writes here visible to a client that maps the same descriptor. MAP_NORESERVE
  // keeps a large window from reserving swap up front; pages take memory only when touched.
  void* v = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, m->fd, 0);
  if (v == MAP_FAILED) return nullptr;
  m->view = static_cast<std::uint8_t*>(v);
  m->size = size;
  return m;
}

std::vector<std::uint8_t> zeros(std::uint32_t n) { return std::vector<std::uint8_t>(n, 0); }

}  // namespace

// ---------------------------------------------------------------- device

Device::Device(std::size_t index, const DeviceOptions& o, const std::string& socket_path,
               const std::string& program, std::map<std::string, std::string> program_args)
    : index_(index), opt_(o), socket_path_(socket_path), program_(program), program_args_(std::move(program_args)) {
  // Zero means "not chosen": device 2 gets identity 0x5254000000000002.
  if (opt_.identity == 0) opt_.identity = 0x5254000000000000ull + index;
  if (opt_.data_host_base == 0) opt_.data_host_base = default_data_host_base();
  shared_block_ = make_memfile("rtsim-shared-block", 0x7000);
  host_shared_ = make_memfile("rtsim-host-shared", opt_.host_shared_size);
  if (!shared_block_ || !host_shared_) throw std::runtime_error("rtsim: cannot create device memory");
  kernel_ = std::make_unique<Kernel>(*this);
  init_shared_block();
}

// The program thread must be joined before the members it uses go away; only then are the
// remaining event descriptors closed.
Device::~Device() {
  stop_kernel();
  std::lock_guard<std::mutex> g(mu_);
  for (auto* regs : {&ring_regs_, &vision_regs_})
    for (auto& [id, v] : *regs)
      for (auto& [k, fd] : v) ::close(fd);
}

// Runs once, from the constructor, so these values outlive kernel stops and starts.
void Device::init_shared_block() {
  sb::View v(shared_block_->view);
  v.set(sb::kLayoutMagic, opt_.layout_magic);
  long cpus = ::sysconf(_SC_NPROCESSORS_CONF);
  // A negative option derives the count from the machine, leaving one processor out: 8 configured
  // give 7. One processor, or a failed sysconf() returning -1, gives 1.
  std::uint32_t hp = opt_.host_processors >= 0 ? static_cast<std::uint32_t>(opt_.host_processors)
                                               : static_cast<std::uint32_t>(cpus > 1 ? cpus - 1 : 1);
  v.set(sb::kHostProcessorCount, hp);
  v.set(sb::kDriverMemorySize, opt_.driver_memory);
  v.set(sb::kLogWaitId, opt_.log_wait_id);
  // At most 16 cards are described; a larger option is cut, and the published count is the cut
  // one.
  std::uint32_t cards = std::min<std::uint32_t>(opt_.real_cards, 16);
  v.set(sb::kRealCardCount, cards);
  for (std::uint32_t i = 0; i < cards; ++i) {
    v.set(sb::kCardTypeCode, i, opt_.card_type);
    v.set(sb::kCardSubId, i, 1);
    v.set(sb::kBoardNumber, i, i + 1);
    // Serial numbers differ between cards and between devices: card 2 of device 1 gets 10000 + 2 +
    // 100 = 10102.
    v.set(sb::kSerialNumber, i, 10000 + i + 100 * static_cast<std::uint32_t>(index_));
    v.set(sb::kCardErrorFlag, i, 0);
  }
}

std::string Device::program_arg(const std::string& name, const std::string& def) const {
  auto it = program_args_.find(name);
  return it == program_args_.end() ? def : it->second;
}

// Takes effect with the next request, since handle() looks the code up under the same lock.
void Device::set_fail(std::uint32_t code, bool fail) {
  std::lock_guard<std::mutex> g(mu_);
  if (fail) opt_.fail_codes.insert(code);
  else opt_.fail_codes.erase(code);
}

void Device::set_start_behaviour(StartBehaviour b) {
  std::lock_guard<std::mutex> g(mu_);
  opt_.start = b;
}

std::shared_ptr<MemFile> Device::kernel_window() {
  std::lock_guard<std::mutex> g(mu_);
  return kernel_window_;
}

std::shared_ptr<MemFile> Device::data_window() {
  std::lock_guard<std::mutex> g(mu_);
  return data_window_;
}

// Takes ownership of fd. One key holds one descriptor per id, so a client that waits again
// replaces its earlier event instead of adding another.
void Device::register_event(std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, int>>>& regs,
                            std::uint32_t id, std::uint64_t key, int fd) {
  std::lock_guard<std::mutex> g(mu_);
  auto& v = regs[id];
  for (auto& [k, old] : v) {
    if (k == key) {
      ::close(old);
      old = fd;
      return;
    }
  }
  // When a new key would exceed the bound, the entry at the front, the one first added, is closed
  // and dropped. Replacing a descriptor above does not move its entry to the back.
  constexpr std::size_t kMaxPerId = 64;  // a bound against clients that leak events
  if (v.size() >= kMaxPerId) {
    ::close(v.front().second);
    v.erase(v.begin());
  }
  v.emplace_back(key, fd);
}

// Registrations stay in place after a signal, so one wait request serves many signals. Holding mu_
// during the writes keeps a descriptor from being closed and its number reused midway.
void Device::signal(std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, int>>>& regs, std::uint32_t id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = regs.find(id);
  if (it == regs.end()) return;
  std::uint64_t one = 1;
  for (auto& [k, fd] : it->second) {
    // An 8-byte integer is what an eventfd expects; it adds one to the counter. The result is
    // ignored so that one failed write does not keep the other waiters from being signalled.
    ssize_t r = ::write(fd, &one, sizeof(one));
    (void)r;
  }
}

void Device::signal_ring(std::uint32_t wait_id) { signal(ring_regs_, wait_id); }
void Device::signal_vision(std::uint32_t slot) { signal(vision_regs_, slot); }

std::size_t Device::ring_registrations(std::uint32_t wait_id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = ring_regs_.find(wait_id);
  return it == ring_regs_.end() ? 0 : it->second.size();
}

std::size_t Device::registered_events() {
  std::lock_guard<std::mutex> g(mu_);
  std::size_t n = 0;
  for (auto* regs : {&ring_regs_, &vision_regs_})
    for (auto& [id, list] : *regs) n += list.size();
  return n;
}

// seen is the count the caller last observed. With seen = 4 and a fifth notification already in,
// the predicate holds at once and the call returns 5 without sleeping, so a notification between
// two waits is not lost.
std::uint64_t Device::wait_notify(std::uint64_t seen, int timeout_us) {
  std::unique_lock<std::mutex> lk(notify_mu_);
  notify_cv_.wait_for(lk, std::chrono::microseconds(timeout_us),
                      [&] { return notifies_.load(std::memory_order_acquire) > seen; });
  return notifies_.load(std::memory_order_acquire);
}

std::uint64_t Device::ioctl_count(std::uint32_t code) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = ioctl_counts_.find(code);
  return it == ioctl_counts_.end() ? 0 : it->second;
}

std::vector<std::uint8_t> Device::boot_image() {
  std::lock_guard<std::mutex> g(mu_);
  return boot_image_;
}

// The option is read under mu_, while the interfaces are listed without it. If the listing fails,
// the result is an empty list.
std::vector<Adapter> Device::adapters() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!opt_.list_machine_adapters) return opt_.adapters;
  }
  std::vector<Adapter> out;
  if (struct if_nameindex* ni = ::if_nameindex()) {
    // The array ends with an entry whose index is 0 and whose name is null.
    for (auto* p = ni; p->if_index != 0 && p->if_name; ++p) {
      Adapter a;
      a.name = p->if_name;
      a.description = std::string("Network interface ") + p->if_name;
      out.push_back(a);
    }
    ::if_freenameindex(ni);
  }
  return out;
}

void Device::start_program() {
  std::lock_guard<std::mutex> g(program_mu_);
  // A program that has returned stays joinable until stop_kernel() joins it, so a repeated
  // services-ready request does not run it a second time.
  if (program_thread_.joinable() || program_.empty()) return;
  Program p = find_program(program_);
  if (!p) {
    std::fprintf(stderr, "rtsimd: no kernel program named '%s'\n", program_.c_str());
    return;
  }
  // The thread keeps its own copy of the program, so a later register_program() under the same
  // name does not affect it.
  program_thread_ = std::thread([this, p] { p(*kernel_); });
}

// Can be called repeatedly, also when no program runs. It must not be called from the program's
// own thread, which would then join itself. The join waits until the program returns, so a program
// has to watch the stop flag.
void Device::stop_kernel() {
  kernel_->stop_.store(true, std::memory_order_release);
  notify_cv_.notify_all();
  {
    std::lock_guard<std::mutex> g(program_mu_);
    if (program_thread_.joinable()) program_thread_.join();
  }
  // Cleared after the join, so the program thread can no longer write to the block once the state
  // reads 0.
  sb::View v(shared_block_->view);
  v.set(sb::kRtState, 0);
  v.set(sb::kKernelStarted, 0);
  running_.store(false, std::memory_order_release);
}

// Separate from stop_kernel(), because a start request also stops the old run but must keep events
// registered beforehand.
void Device::drop_events() {
  std::lock_guard<std::mutex> g(mu_);
  for (auto* regs : {&ring_regs_, &vision_regs_}) {
    for (auto& [id, list] : *regs)
      for (auto& [k, fd] : list) ::close(fd);
    regs->clear();
  }
}

namespace {

// The reply data of the requests that answer with a zeroed block.
std::vector<std::uint8_t> small_out(std::uint32_t n, std::uint32_t out_len) { return zeros(std::min(n, out_len)); }

}  // namespace

// Both wait codes share one handler, which tells them apart by the request code.
Device::Handler Device::handler_for(std::uint32_t code) {
  static const std::map<std::uint32_t, Handler> table{
      {IOCTL_RT_START_KERNEL, &Device::on_start_kernel},
      {IOCTL_RT_SERVICES_READY, &Device::on_services_ready},
      {IOCTL_RT_STOP_KERNEL, &Device::on_stop_kernel},
      {IOCTL_RT_TEST, &Device::on_test},
      {IOCTL_RT_NOTIFY, &Device::on_notify},
      {IOCTL_RT_GET_IDENTITY, &Device::on_get_identity},
      {IOCTL_RT_MAP_SHARED_BLOCK, &Device::on_map_shared_block},
      {IOCTL_RT_MAP_HOST_SHARED, &Device::on_map_host_shared},
      {IOCTL_RT_MAP_KERNEL_WINDOW, &Device::on_map_kernel_window},
      {IOCTL_RT_GET_ADAPTER, &Device::on_get_adapter},
      {IOCTL_RT_LOAD_BOOT_IMAGE, &Device::on_load_boot_image},
      {IOCTL_RT_WAIT_RING, &Device::on_wait},
      {IOCTL_RT_WAIT_VISION, &Device::on_wait},
  };
  auto it = table.find(code);
  return it == table.end() ? nullptr : it->second;
}

// Takes ownership of fd_in. The request is counted even when it then fails.
Device::Reply Device::handle(std::uint32_t code, const std::vector<std::uint8_t>& in, std::uint32_t out_len,
                             int fd_in, std::uint64_t peer) {
  Request req{code, in, out_len, fd_in, peer, StartBehaviour{}};
  bool failing;
  {
    // The lock covers only this snapshot. Handlers lock mu_ themselves, so holding it during the
    // call would deadlock.
    std::lock_guard<std::mutex> g(mu_);
    ++ioctl_counts_[code];
    failing = opt_.fail_codes.count(code) != 0;
    req.start = opt_.start;
  }
  Reply rep;
  Handler h = handler_for(code);
  // An injected failure short-circuits before the handler, so it has no side effects. Handlers
  // that return descriptors add them after their last failure check, so a failed reply carries
  // none.
  if (failing || !h || !(this->*h)(req, rep)) {
    rep.result = 1;
    rep.out.clear();
  }
  if (req.fd_in >= 0) ::close(req.fd_in);
  return rep;
}

// Starting doubles as a restart: the earlier run is ended first, so no program thread touches the
// memory while it is wiped. A refused start returns before that and leaves a running kernel alone.
bool Device::on_start_kernel(Request& r, Reply& rep) {
  if (r.start == StartBehaviour::Refuse) return false;
  stop_kernel();
  // Must follow stop_kernel(), which sets the flag; otherwise the next program would see itself as
  // stopping at once.
  kernel_->stop_.store(false, std::memory_order_release);
  kernel_->reset_allocations();
  std::memset(host_shared_->view, 0, mbx::kMailboxAreaSize);
  std::uint64_t region = opt_.host_call_region;
  // The region is wiped only if it fits entirely inside the host-shared memory.
  if (region + hc::kRegionSize <= host_shared_->size) std::memset(host_shared_->view + region, 0, hc::kRegionSize);
  sb::View v(shared_block_->view);
  v.set(sb::kKernelStarted, 0);
  if (opt_.kernel_error_code) v.set(sb::kKernelErrorCode, opt_.kernel_error_code);
  if (r.start != StartBehaviour::NoRtState) v.set(sb::kRtState, 1);
  if (r.start != StartBehaviour::NoRegion) v.set(sb::kHostCallRegionOffset, region);
  // The index comes from the shared block, and the modulo keeps it inside the 64 ready flags: 70
  // becomes 6. Exactly one flag ends up set.
  std::uint32_t rt = v.get(sb::kRtProcessorIndex) % 64;
  for (std::size_t i = 0; i < 64; ++i) v.set(sb::kProcessorReady, i, 0);
  v.set(sb::kProcessorReady, rt, 1);
  // With NoRtState the request still succeeds, but running_ stays false, so services-ready neither
  // sets the started flag nor launches the program.
  running_.store(r.start != StartBehaviour::NoRtState, std::memory_order_release);
  rep.out = small_out(32, r.out_len);
  return true;
}

// Succeeds even when nothing is started; the client learns the difference from the started flag.
// The flag is set before the program thread begins.
bool Device::on_services_ready(Request& r, Reply& rep) {
  if (running_.load(std::memory_order_acquire) && r.start != StartBehaviour::NoStartedFlag) {
    sb::View(shared_block_->view).set(sb::kKernelStarted, 1);
    start_program();
  }
  rep.out = small_out(32, r.out_len);
  return true;
}

bool Device::on_stop_kernel(Request& r, Reply& rep) {
  stop_kernel();
  // A stopped kernel posts nothing: the events of the run go (the host's
  // threads register theirs again at their next wait).
  drop_events();
  rep.out = small_out(32, r.out_len);
  return true;
}

bool Device::on_test(Request& r, Reply& rep) {
  rep.out = small_out(32, r.out_len);
  return true;
}

bool Device::on_notify(Request&, Reply&) {
  {
    // The increment happens under notify_mu_ so that it cannot fall between wait_notify() checking
    // the count and going to sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> g(notify_mu_);
    notifies_.fetch_add(1, std::memory_order_acq_rel);
  }
  notify_cv_.notify_all();
  return true;
}

bool Device::on_get_identity(Request& r, Reply& rep) {
  if (r.out_len < 8) return false;
  rep.out = zeros(8);
  le::put64(rep.out.data(), opt_.identity);
  return true;
}

bool Device::on_map_shared_block(Request& r, Reply& rep) {
  if (r.out_len < 8) return false;
  rep.out = zeros(8);
  le::put64(rep.out.data(), shared_block_->size);
  // The reply gets a duplicate because serve() closes reply descriptors after sending; the device
  // keeps its own.
  rep.fds[rep.nfds++] = ::dup(shared_block_->fd);
  return true;
}

bool Device::on_map_host_shared(Request& r, Reply& rep) {
  // Sixteen bytes are needed for the size and the fixed address. The check guarantees that the
  // reply block below, cut to out_len, has room for both.
  if (r.out_len < 16) return false;
  rep.out = small_out(32, r.out_len);
  le::put64(rep.out.data(), host_shared_->size);
  le::put64(rep.out.data() + 8, opt_.host_shared_fixed);
  rep.fds[rep.nfds++] = ::dup(host_shared_->fd);
  return true;
}

// Each call makes new, zero-filled windows of the sizes found in the shared block, so those fields
// must be written before the request.
bool Device::on_map_kernel_window(Request& r, Reply& rep) {
  if (r.out_len < 16) return false;
  sb::View v(shared_block_->view);
  std::uint64_t ks = v.get(sb::kKernelWindowRequested);
  std::uint64_t ds = v.get(sb::kDataWindowSize);
  // A zero size means the default of 0x10000000 bytes, 256 MiB.
  if (ks == 0) ks = 0x10000000;
  if (ds == 0) ds = 0x10000000;
  // 1 << 36 bytes is 64 GiB, checked before any file is created.
  constexpr std::uint64_t kMaxWindow = 1ull << 36;
  if (ks > kMaxWindow || ds > kMaxWindow) return false;
  auto kw = make_memfile("rtsim-kernel-window", ks);
  auto dw = make_memfile("rtsim-data-window", ds);
  if (!kw || !dw) return false;
  {
    // Both pointers change under one lock. Whoever still holds the previous windows keeps them
    // mapped through the shared_ptr until letting go.
    std::lock_guard<std::mutex> g(mu_);
    kernel_window_ = kw;
    data_window_ = dw;
  }
  // Stored as a difference: adding kDataWindowBase to it gives back data_host_base.
  v.set(sb::kOutsideWindowOffset, opt_.data_host_base - kDataWindowBase);
  rep.out = small_out(32, r.out_len);
  le::put64(rep.out.data(), ks);
  le::put64(rep.out.data() + 8, ds);
  rep.fds[rep.nfds++] = ::dup(kw->fd);
  rep.fds[rep.nfds++] = ::dup(dw->fd);
  return true;
}

// The entry holds a status word at 0, the description's length at 4, and the description and name
// joined without a separator from 12. The length tells where the name begins.
bool Device::on_get_adapter(Request& r, Reply& rep) {
  if (r.in.size() < 4 || r.out_len < kAdapterEntrySize) return false;
  std::uint32_t idx = le::u32(r.in.data());
  auto list = adapters();
  rep.out = zeros(kAdapterEntrySize);
  // An index past the end is a successful request with status -1, so a client can count up from 0
  // until it sees that.
  if (idx >= list.size()) {
    le::put32(rep.out.data(), static_cast<std::uint32_t>(-1));
    return true;
  }
  const Adapter& a = list[idx];
  std::string text = a.description + a.name;
  // Text starts at byte 12, so a limit of the entry size minus 13 leaves at least one zero byte at
  // the end.
  text.resize(std::min<std::size_t>(text.size(), kAdapterEntrySize - 13));
  le::put32(rep.out.data(), 0);
  le::put32(rep.out.data() + 4, static_cast<std::uint32_t>(a.description.size()));
  std::memcpy(rep.out.data() + 12, text.data(), text.size());
  return true;
}

// Each accepted image replaces the one before; one over 4096 bytes fails and leaves the stored
// image as it was.
bool Device::on_load_boot_image(Request& r, Reply& rep) {
  if (r.in.size() > 4096) return false;
  {
    std::lock_guard<std::mutex> g(mu_);
    boot_image_ = r.in;
  }
  rep.out = small_out(32, r.out_len);
  return true;
}

// Does not block: it stores the client's event and replies at once, and the client is woken later
// through that descriptor.
bool Device::on_wait(Request& r, Reply& rep) {
  if (r.in.size() != kWaitInputSize || r.fd_in < 0) return false;
  std::uint32_t id = le::u32(r.in.data());
  std::uint64_t handle = le::u64(r.in.data() + 4);
  // The peer's process id goes into the upper half so that equal handles from different processes
  // stay apart: process 1000 with handle 5 gives 0x3E800000005.
  std::uint64_t key = (r.peer << 32) ^ handle;
  register_event(r.code == IOCTL_RT_WAIT_RING ? ring_regs_ : vision_regs_, id, key, r.fd_in);
  // Ownership has passed to the registration; without this, handle() would close the stored
  // descriptor.
  r.fd_in = -1;
  rep.out = r.in;
  rep.out.resize(std::min<std::size_t>(rep.out.size(), r.out_len));
  return true;
}

// ---------------------------------------------------------------- driver

Driver::Driver(Options o) : opt_(std::move(o)) {
  std::error_code ec;
  std::string cls = class_dir(opt_.dir);
  std::filesystem::create_directories(cls, ec);
  if (ec) throw std::runtime_error("rtsim: cannot create " + cls + ": " + ec.message());
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("rtsim: pipe");
  for (std::size_t i = 0; i < opt_.devices.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "rtdev%02zu", i);
    std::string path = cls + "/" + name;
    sockaddr_un a{};
    // The path must be shorter than sun_path, since its terminating zero has to fit as well.
    if (path.size() >= sizeof(a.sun_path)) throw std::runtime_error("rtsim: socket path too long: " + path);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 64) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("rtsim: cannot listen on " + path + ": " + std::strerror(errno));
    }
    ::chmod(path.c_str(), 0660);
    listeners_.push_back(fd);
    devices_.push_back(std::make_unique<Device>(i, opt_.devices[i], path, opt_.program, opt_.program_args));
  }
  // Started last, because accept_loop() reads both lists without a lock and needs them complete.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: the acceptor is joined first so that no connection is added afterwards, then
// the kernels stop, then the serving threads are woken and joined, and the sockets go last.
Driver::~Driver() {
  stopping_.store(true, std::memory_order_release);
  // The acceptor polls without a timeout, so the flag alone would not wake it; this byte does.
  char c = 1;
  ssize_t r = ::write(wake_pipe_[1], &c, 1);
  (void)r;
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& d : devices_) d->stop_kernel();
  {
    std::lock_guard<std::mutex> g(conn_mu_);
    // Shutdown makes a blocked receive return. The lock matters because serve() closes the
    // descriptor and sets it to -1 under it, so a reused number is never shut down.
    for (auto& c : connections_) if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  // Joined without conn_mu_, since a serving thread needs that lock to finish. The acceptor is
  // gone, so the list itself no longer changes.
  for (auto& c : connections_) if (c.thread.joinable()) c.thread.join();
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    ::close(listeners_[i]);
    ::unlink(devices_[i]->socket_path().c_str());
  }
  ::rmdir(class_dir(opt_.dir).c_str());
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void Driver::accept_loop() {
  std::vector<pollfd> pf;
  for (int fd : listeners_) pf.push_back({fd, POLLIN, 0});
  // The wake pipe sits last, which keeps pf[i] aligned with listeners_[i] and devices_[i].
  pf.push_back({wake_pipe_[0], POLLIN, 0});
  while (!stopping_.load(std::memory_order_acquire)) {
    int r = ::poll(pf.data(), pf.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pf.back().revents) break;
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (!(pf[i].revents & POLLIN)) continue;
      int c = ::accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Device* dev = devices_[i].get();
      std::lock_guard<std::mutex> g(conn_mu_);
      // Reap connections that ended.
      for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->done) {
          // Joining under the lock is brief: done is set as serve()'s last step while it holds
          // this lock, so by now that thread has only to return.
          it->thread.join();
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
      // A std::list keeps its elements in place, so the pointer given to the thread stays valid
      // while other connections come and go.
      Conn& conn = connections_.emplace_back();
      conn.fd = c;
      conn.thread = std::thread([this, dev, cp = &conn] { serve(dev, cp); });
    }
  }
}

// Handles one request at a time, so replies leave in request order. A failed request is still
// answered and keeps the connection open; a malformed one ends it.
void Driver::serve(Device* dev, Conn* conn) {
  int fd;
  {
    std::lock_guard<std::mutex> g(conn_mu_);
    fd = conn->fd;
  }
  ucred cred{};
  socklen_t cl = sizeof(cred);
  // The process id later tells clients apart in on_wait(); it is 0 if the lookup fails.
  std::uint64_t peer = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0 ? static_cast<std::uint64_t>(cred.pid) : 0;
  std::vector<std::uint8_t> in;
  while (!stopping_.load(std::memory_order_acquire)) {
    std::uint8_t hdr[kRequestHeaderSize];
    int fd_in = -1, nfds = 0;
    // Only one descriptor may ride with a request; more are closed.
    if (!platform::recv_with_fds(fd, hdr, sizeof(hdr), &fd_in, 1, &nfds)) break;
    if (nfds == 0) fd_in = -1;
    bool ok = true;
    std::uint32_t code = le::u32(hdr), in_len = le::u32(hdr + 4), out_len = le::u32(hdr + 8), flags = le::u32(hdr + 12);
    // Lengths are checked before the buffer is resized, so a bad header cannot cause a huge
    // allocation. Unknown flag bits also end the connection.
    if (ok && (in_len > kMaxPayload || out_len > kMaxPayload || (flags & ~kFlagFdAttached) != 0)) ok = false;
    // A descriptor that arrived without the flag announcing it is closed, and the request goes on
    // without it.
    if (ok && !(flags & kFlagFdAttached) && fd_in >= 0) {
      ::close(fd_in);
      fd_in = -1;
    }
    if (ok) {
      in.resize(in_len);
      ok = in_len == 0 || platform::recv_all(fd, in.data(), in_len);
    }
    if (!ok) {  // malformed or truncated: the connection ends, the driver goes on
      if (fd_in >= 0) ::close(fd_in);
      break;
    }
    // From here handle() owns fd_in, so this loop must not close it.
    Device::Reply rep = dev->handle(code, in, out_len, fd_in, peer);
    std::uint8_t rh[kReplyHeaderSize];
    le::put32(rh, static_cast<std::uint32_t>(rep.result));
    le::put32(rh + 4, static_cast<std::uint32_t>(rep.out.size()));
    bool sent = platform::send_with_fds(fd, rh, sizeof(rh), rep.fds, rep.nfds);
    // Closed whether or not the send worked: after a successful send the client has its own
    // copies.
    for (int k = 0; k < rep.nfds; ++k) ::close(rep.fds[k]);
    if (!sent) break;
    if (!rep.out.empty() && !platform::send_all(fd, rep.out.data(), rep.out.size())) break;
  }
  // Closing and marking happen under one lock, so the destructor sees either an open descriptor or
  // -1. The acceptor may erase conn once done is set and the lock is released.
  std::lock_guard<std::mutex> g(conn_mu_);
  ::close(fd);
  conn->fd = -1;
  conn->done = true;
}

}  // namespace rtsim
