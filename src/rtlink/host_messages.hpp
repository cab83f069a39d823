// The host message output and the pending message text.
//
// post_any_thread() may be called from any thread: it formats into 2048
// bytes (truncating), passes the text to the debug output, writes it into
// the host message ring while a kernel run has the ring attached, and queues
// it for the message view (pending text, at most 4095 characters per call),
// which the user-interface thread takes on its 20 ms timer.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/thread_annotations.hpp"
#include "rtlink/shared_block.hpp"

namespace rtlink {

// Text other threads queue for the message view.
class PendingText {
 public:
  void append(std::string_view text);  // at most 4095 characters per call
  std::string take();                   // empties it
 private:
  platform::Mutex mu_;
  std::string text_ RT_GUARDED_BY(mu_);
};

class HostMessages {
 public:
  // Any thread.
  void post_any_thread(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Ring attachment (start sequence step 17, host call 50; stop sequence).
  void attach_ring(sb::View block) { ring_.store(block.base(), std::memory_order_release); }
  void detach_ring() { ring_.store(nullptr, std::memory_order_release); }
  bool ring_attached() const { return ring_.load(std::memory_order_acquire) != nullptr; }
  // Writes text into the attached ring; dropped whole when it does not fit.
  // Writers are serialised by a lock. Returns true when written.
  bool write_ring(std::string_view text);

  PendingText& pending() { return pending_; }

 private:
  platform::Mutex ring_mu_;  // one writer index: one writer at a time
  std::atomic<std::uint8_t*> ring_{nullptr};
  PendingText pending_;
};

}  // namespace rtlink
