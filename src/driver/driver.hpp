// rtsim: the development RT driver and its simulated RT kernel.
//
// A Driver publishes N devices as Unix sockets in the interface class
// directory under its driver directory and serves the I/O control protocol
// on them (one thread per connection). Each device owns its shared block,
// host-shared memory and kernel/data windows as memfds, and plays the RT
// kernel's side: RT state, host-call region, processor ready flag, started
// flag, rings and mailboxes. What the kernel then asks of the host is a
// kernel program (see Kernel in kernel_api.hpp).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rtsim {

class Kernel;

enum class StartBehaviour {
  Normal,        // RT state, region, ready flag, started flag after services ready
  Refuse,        // IOCTL_RT_START_KERNEL fails
  NoRtState,     // the start succeeds but the RT state stays 0
  NoRegion,      // the kernel never publishes its host-call region
  NoStartedFlag, // the kernel never sets the started flag
};

struct Adapter {
  std::string description;
  std::string name;
};

struct DeviceOptions {
  std::uint64_t identity = 0;            // 0: 0x5254000000000000 + index
  std::uint32_t layout_magic = 420133;   // shared layout magic the block carries
  std::int64_t host_processors = -1;     // 0x1140; -1: configured processors - 1
  std::uint64_t driver_memory = 0;       // 0x11F0
  StartBehaviour start = StartBehaviour::Normal;
  std::uint32_t kernel_error_code = 0;   // written to 0x127C by every start (the kernel's reason)
  std::set<std::uint32_t> fail_codes;    // I/O controls that fail
  std::uint32_t real_cards = 1;          // physical cards the kernel reports
  std::uint32_t card_type = 4201;        // type code of every physical card
  std::uint32_t log_wait_id = 8;         // kernel log ring wait id (0x5074)
  std::uint64_t host_shared_size = 1u << 20;
  std::uint64_t host_call_region = 0x40000;  // offset published at 0x3FFC
  std::uint64_t host_shared_fixed = 0;   // host address the host must map it at, 0 = anywhere
  std::uint64_t data_host_base = 0;      // 0: default (where the host maps the data window)
  bool list_machine_adapters = true;     // adapters = the machine's interfaces
  std::vector<Adapter> adapters;         // used when list_machine_adapters is false
};

struct Options {
  std::string dir;                       // driver directory
  std::vector<DeviceOptions> devices{1};
  std::string program;                   // kernel program run after services ready ("" = none)
  std::map<std::string, std::string> program_args;  // --arg NAME=VALUE, read by the program
  bool verbose = false;
};

// Kernel programs: run on their own thread after IOCTL_RT_SERVICES_READY,
// until they return or the kernel is stopped (Kernel::stopping()).
using Program = std::function<void(Kernel&)>;
// Host-shared offset of the wake-up probe's words (program "wake-probe").
inline constexpr std::size_t kProbeOffset = 0xF0000;
// Ring wait id the probe signals: one that no host service waits on.
inline constexpr std::uint32_t kProbeWaitId = 3;
void register_program(const std::string& name, Program p);
Program find_program(const std::string& name);
std::vector<std::string> program_names();

struct MemFile {
  int fd = -1;
  std::uint8_t* view = nullptr;  // the kernel's own view
  std::uint64_t size = 0;
  ~MemFile();
};

class Device {
 public:
  Device(std::size_t index, const DeviceOptions& o, const std::string& socket_path, const std::string& program,
         std::map<std::string, std::string> program_args = {});
  // A program argument, or def when not given.
  std::string program_arg(const std::string& name, const std::string& def = {}) const;
  ~Device();

  std::size_t index() const { return index_; }
  const std::string& socket_path() const { return socket_path_; }
  DeviceOptions& options() { return opt_; }
  Kernel& kernel() { return *kernel_; }

  // Failure injection at run time.
  void set_fail(std::uint32_t code, bool fail);
  void set_start_behaviour(StartBehaviour b);

  // Signals every event registered for a ring wait id / vision slot.
  void signal_ring(std::uint32_t wait_id);
  void signal_vision(std::uint32_t slot);
  // Number of registrations currently held for a ring wait id.
  std::size_t ring_registrations(std::uint32_t wait_id);
  // Events the driver holds (a copy of each registered descriptor).
  std::size_t registered_events();

  // Notifications received (IOCTL_RT_NOTIFY) and a wait for the next one.
  std::uint64_t notify_count() const { return notifies_.load(std::memory_order_acquire); }
  // Waits until notify_count() > seen or timeout; returns the count.
  std::uint64_t wait_notify(std::uint64_t seen, int timeout_us);

  std::uint64_t ioctl_count(std::uint32_t code);
  std::vector<std::uint8_t> boot_image();  // last image received

  std::shared_ptr<MemFile> shared_block() { return shared_block_; }
  std::shared_ptr<MemFile> host_shared() { return host_shared_; }
  std::shared_ptr<MemFile> kernel_window();
  std::shared_ptr<MemFile> data_window();
  bool running() const { return running_.load(std::memory_order_acquire); }

  // One request; fills reply fields. Called by connection threads.
  struct Reply {
    std::int32_t result = 0;
    std::vector<std::uint8_t> out;
    int fds[2] = {-1, -1};
    int nfds = 0;
  };
  Reply handle(std::uint32_t code, const std::vector<std::uint8_t>& in, std::uint32_t out_len, int fd_in,
               std::uint64_t peer);

  // Ends the kernel program and clears the RT state (as IOCTL_RT_STOP_KERNEL).
  void stop_kernel();
  void drop_events();

 private:
  friend class Kernel;
  void init_shared_block();
  void start_program();
  void register_event(std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, int>>>& regs,
                      std::uint32_t id, std::uint64_t key, int fd);
  void signal(std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, int>>>& regs, std::uint32_t id);
  std::vector<Adapter> adapters();

  // One request as its handler sees it. A handler that keeps fd_in sets it
  // to -1; handle() closes it otherwise. false: the request fails.
  struct Request {
    std::uint32_t code;
    const std::vector<std::uint8_t>& in;
    std::uint32_t out_len;
    int fd_in;
    std::uint64_t peer;
    StartBehaviour start;
  };
  using Handler = bool (Device::*)(Request&, Reply&);
  // The handler of a request code; nullptr for an unknown code.
  static Handler handler_for(std::uint32_t code);
  bool on_start_kernel(Request& r, Reply& rep);
  bool on_services_ready(Request& r, Reply& rep);
  bool on_stop_kernel(Request& r, Reply& rep);
  bool on_test(Request& r, Reply& rep);
  bool on_notify(Request& r, Reply& rep);
  bool on_get_identity(Request& r, Reply& rep);
  bool on_map_shared_block(Request& r, Reply& rep);
  bool on_map_host_shared(Request& r, Reply& rep);
  bool on_map_kernel_window(Request& r, Reply& rep);
  bool on_get_adapter(Request& r, Reply& rep);
  bool on_load_boot_image(Request& r, Reply& rep);
  bool on_wait(Request& r, Reply& rep);  // ring and vision waits

  std::size_t index_;
  DeviceOptions opt_;
  std::string socket_path_;
  std::string program_;
  std::map<std::string, std::string> program_args_;
  std::shared_ptr<MemFile> shared_block_;
  std::shared_ptr<MemFile> host_shared_;
  std::shared_ptr<MemFile> kernel_window_;
  std::shared_ptr<MemFile> data_window_;
  std::unique_ptr<Kernel> kernel_;

  std::mutex mu_;  // registrations, windows, options, counters
  std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, int>>> ring_regs_;
  std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, int>>> vision_regs_;
  std::map<std::uint32_t, std::uint64_t> ioctl_counts_;
  std::vector<std::uint8_t> boot_image_;

  std::atomic<std::uint64_t> notifies_{0};
  std::mutex notify_mu_;
  std::condition_variable notify_cv_;

  std::atomic<bool> running_{false};
  std::mutex program_mu_;
  std::thread program_thread_;
};

class Driver {
 public:
  // Creates the class directory and the device sockets and starts serving.
  // Throws std::runtime_error when a socket cannot be made.
  explicit Driver(Options o);
  ~Driver();  // stops serving, removes the sockets
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  Device& device(std::size_t i) { return *devices_.at(i); }
  std::size_t device_count() const { return devices_.size(); }
  const std::string& dir() const { return opt_.dir; }

 private:
  void accept_loop();
  struct Conn {
    int fd = -1;       // -1 once the serving thread closed it
    bool done = false;
    std::thread thread;
  };
  void serve(Device* dev, Conn* conn);

  Options opt_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<int> listeners_;
  int wake_pipe_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex conn_mu_;
  std::list<Conn> connections_;
  std::atomic<bool> stopping_{false};
};

// The address at which the host is asked to map the data window when the
// device options leave it open. Sanitizer builds need it low in the address
// space; see the build options.
std::uint64_t default_data_host_base();

}  // namespace rtsim
