// The port service's host-side records: the sockets the host handed to the
// kernel and the channel list (one channel per socket or serial port the
// kernel holds, with the kernel's channel number).
//
// A socket descriptor is closed only under its record's mutex, and every
// use of it takes that mutex and looks whether it is still open: a thread
// that found a socket (the bridge thread's walk, a host call, a command)
// never reaches a descriptor number that was closed and handed out again.
// Channels and records are shared: a channel removed while the bridge
// thread walks its copy of the list stays alive until the walk is done.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/thread_annotations.hpp"

namespace netio {

class SerialPort;

// A socket handed to the kernel (host call 35, an accepted connection).
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd), handle_(fd) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Runs f(fd) under the record's mutex; fd is -1 once the socket is closed.
  // f may take the descriptor by reference, close it and set it to -1.
  template <class F>
  auto with_fd(F&& f) {
    platform::MutexLock g(mu_);
    return f(fd_);
  }
  // Closes the descriptor (once): true when this call closed it.
  bool close();
  // The handle value the kernel holds (the descriptor number, fixed at creation).
  std::int64_t handle() const { return handle_; }
  // A stream socket may carry a connection (accepted, connecting, listening):
  // only then does the bridge thread watch it. A stream socket that never
  // connected reports a hang-up to poll at once, which is no event.
  std::atomic<bool> armed{false};

 private:
  platform::Mutex mu_;
  int fd_ RT_GUARDED_BY(mu_);
  const std::int64_t handle_;
};

// The sockets the host handed out, by descriptor number. Host calls and
// commands reach a socket only through this table, so a number the kernel
// made up never names a descriptor of the host's own.
class SocketTable {
 public:
  std::shared_ptr<Socket> add(int fd);
  // A 32-bit socket value from an entry, sign-extended.
  std::shared_ptr<Socket> find(std::int64_t handle);
  // Takes the record out of the table (only this record: a descriptor
  // number handed out again belongs to its new record).
  void forget(const std::shared_ptr<Socket>& s);
  // Forgets and closes: true when the socket was open.
  bool close(const std::shared_ptr<Socket>& s);
  std::vector<std::shared_ptr<Socket>> take_all();
  std::size_t size();

 private:
  platform::Mutex mu_;
  std::unordered_map<std::int64_t, std::shared_ptr<Socket>> live_ RT_GUARDED_BY(mu_);
};

struct Channel {
  std::uint64_t handle = 0;  // socket (sign-extended), or the serial port handle
  std::int32_t number = -1;  // the kernel's channel number
  bool serial = false;
  bool datagram = false;
  std::atomic<bool> listening{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> connecting{false};
  std::atomic<bool> connected{false};
  std::shared_ptr<Socket> socket;    // socket channels
  std::shared_ptr<SerialPort> port;  // serial channels
};

// The channel list, newest channel first, under the channel list lock.
class ChannelList {
 public:
  void add(std::shared_ptr<Channel> c);
  // The newest channel with this handle, or nullptr.
  std::shared_ptr<Channel> find(std::uint64_t handle);
  // Takes the newest channel with this handle out of the list; nullptr when
  // none has it (then another thread removed it first).
  std::shared_ptr<Channel> remove(std::uint64_t handle);
  // The list as it is now, for a walk without the lock.
  std::vector<std::shared_ptr<Channel>> snapshot();
  std::vector<std::shared_ptr<Channel>> take_all();
  std::size_t size();

 private:
  platform::Mutex mu_;
  std::vector<std::shared_ptr<Channel>> list_ RT_GUARDED_BY(mu_);  // newest last
};

// The handle of a 32-bit socket value as the channel list compares it.
inline std::uint64_t socket_handle(std::int32_t s) { return static_cast<std::uint64_t>(std::int64_t{s}); }

}  // namespace netio
