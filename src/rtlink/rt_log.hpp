// The kernel's console and log text, fatal error reports, and rtlog.txt.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform/status.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/kernel_image.hpp"
#include "rtlink/link.hpp"
#include "rtlink/service.hpp"
#include "rtlink/shared_block.hpp"

namespace rtlink {

class KernelControl;

// "%02d/%02d/%d  %02d:%02d:%02d:%03d" (day, month, year, time, ms) of now,
// followed by `tail` (two blanks for rtlog.txt, one for the message view).
std::string timestamp(const char* tail);

// Appends to exe_dir + "rtlog.txt" (a regular file only; never through a
// link, never blocking on a FIFO): 0, or 228 when it cannot be opened or
// written (errno tells why).
platform::Status append_rt_log(const std::string& exe_dir, std::string_view data, bool with_timestamp);

// Reads one piece of a ring from R (up to W, or to the end of the data when
// W < R), applies the consume rule and returns the piece; empty when W = R.
// Indexes outside 0..4095 written by the kernel are taken modulo 4096.
std::string take_ring_piece(sb::View v, const sb::Ring& ring);

// The fatal error report text for the record in v (tests use it directly).
std::string fatal_report(sb::View v, const kimage::KernelImage* image);

// The RT log: the thread the kernel asks for with host call 50 (log ring to
// rtlog.txt, VR save requests), and the 20 ms timer's console and fatal
// error check.
class RtLog : public Service {
 public:
  RtLog(KernelControl& control, HostMessages& messages);
  const char* name() const override { return "RT log"; }
  // The thread of the previous run is gone by the next start (the start
  // waits for every service thread); its handle is collected here.
  platform::Status prepare() override;
  void teardown() override;

  // Host call 50's work: attaches the host message ring, creates the RT log
  // thread at the highest priority. 0, or 20006.
  platform::Status start_thread();

  // The 20 ms timer work: kernel print ring to the pending text, then the
  // fatal error report when the kernel left one. Does nothing without a
  // shared block carrying the layout magic. User-interface thread.
  void console_and_fatal_check_ui_thread();

 private:
  void thread_main(std::shared_ptr<rtlinkio::RtDevice> dev);
  KernelControl& control_;
  HostMessages& messages_;
  ServiceThreads threads_;
};

}  // namespace rtlink
