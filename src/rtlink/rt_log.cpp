#include "rtlink/rt_log.hpp"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "platform/errors.hpp"
#include "platform/event.hpp"
#include "platform/le.hpp"
#include "platform/rt_protocol.hpp"
#include "platform/threads.hpp"
#include "rtlink/driver_io.hpp"
#include "rtlink/host_messages.hpp"
#include "rtlink/kernel_control.hpp"
#include "rtlink/link.hpp"
#include "platform/home_file.hpp"
#include <cstring>

namespace rtlink {

std::string timestamp(const char* tail) {
  timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm t;
  ::localtime_r(&tv.tv_sec, &t);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%02d/%02d/%d  %02d:%02d:%02d:%03d%s", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000), tail);
  return buf;
}

platform::Status append_rt_log(const std::string& exe_dir, std::string_view data, bool with_timestamp) {
  platform::HomeFile f = platform::open_home_write(exe_dir + kRtLogFileName, /*append=*/true);
  if (!f) {
    errno = f.not_regular ? EINVAL : f.error;
    return err::kCannotWrite;
  }
  std::string text;
  if (with_timestamp) text = timestamp("  ");
  text.append(data);
  bool ok = platform::write_all(f.fd, text.data(), text.size());
  int error = errno;
  ::fsync(f.fd);
  ::close(f.fd);
  if (!ok) {
    errno = error;
    return err::kCannotWrite;
  }
  return {};
}

std::string take_ring_piece(sb::View v, const sb::Ring& ring) {
  constexpr std::uint32_t kSize = sb::kRingSize;
  std::uint32_t w = v.get(ring.write) % kSize;  // pairs with the kernel's publish of W
  std::uint32_t r = v.get(ring.read) % kSize;
  if (w == r) return {};
  std::uint32_t end = w > r ? w : kSize;
  std::uint32_t n = end - r;
  if (n > 4095) n = 4095;
  const char* data = reinterpret_cast<const char*>(v.bytes(ring.data));
  std::string piece(data + r, n);
  // The consume rule.
  std::uint32_t nr;
  if (w >= r) nr = w;
  else if (r + n < kSize) nr = r + n;
  else nr = r + std::min(n, kSize - r + w) - kSize;
  v.set(ring.read, nr);
  return piece;
}

std::string fatal_report(sb::View v, const kimage::KernelImage* image) {
  auto reg = [&](sb::Reg r) { return static_cast<unsigned long long>(v.get(sb::kRegisterFrame, r)); };
  std::uint32_t no = v.get(sb::kFatalErrorNo);
  char line[512];
  std::string out;
  auto add = [&](int n) { out.append(line, static_cast<std::size_t>(std::min<int>(n, sizeof(line) - 1))); };
  add(std::snprintf(line, sizeof(line), "fator err no:%d,rip:%llxh rsp:%llxh eflag:%llxh orig_rax:%llxh\r\n",
                    static_cast<int>(no), reg(sb::RIP), reg(sb::RSP), reg(sb::EFLAGS), reg(sb::ORIG_RAX)));
  add(std::snprintf(line, sizeof(line), "rsi:%llxh rdi:%llxh rdx:%llxh rcx:%llxh rax:%llxh\r\n", reg(sb::RSI),
                    reg(sb::RDI), reg(sb::RDX), reg(sb::RCX), reg(sb::RAX)));
  add(std::snprintf(line, sizeof(line), "r8:%llxh r9:%llxh r10:%llxh r11:%llxh r12:%llxh\r\n", reg(sb::R8),
                    reg(sb::R9), reg(sb::R10), reg(sb::R11), reg(sb::R12)));
  add(std::snprintf(line, sizeof(line), "ss:%llxh cs:%llxh rbx:%llxh rbp:%llxh r13:%llxh\r\n", reg(sb::SS),
                    reg(sb::CS), reg(sb::RBX), reg(sb::RBP), reg(sb::R13)));
  add(std::snprintf(line, sizeof(line), "stack%d:0x%llx\r\n", 0, reg(sb::SS)));
  auto func_line = [&](std::uint64_t addr) {
    if (!image || !image->elf_loaded()) return;
    if (auto hit = image->find_function(addr))
      add(std::snprintf(line, sizeof(line), "func:%s:+%d\r\n", hit->name.c_str(), static_cast<int>(hit->offset)));
  };
  int counter = 0;
  unsigned long long rip = reg(sb::RIP);
  if (rip != v.get(sb::kStackWords, 0)) {
    counter = 1;
    add(std::snprintf(line, sizeof(line), "stack%d:0x%llx\r\n", 1, rip));
    func_line(rip);
  }
  for (std::size_t i = 0; i < sb::kStackWords.count; ++i) {
    std::uint64_t word = v.get(sb::kStackWords, i);
    std::uint64_t next = i + 1 < sb::kStackWords.count ? v.get(sb::kStackWords, i + 1) : 1;
    if (word == 0 && next == 0) break;
    add(std::snprintf(line, sizeof(line), "stack%d:0x%llx\r\n", counter, static_cast<unsigned long long>(word)));
    ++counter;
    func_line(word);
  }
  return out;
}

void RtLog::console_and_fatal_check_ui_thread() {
  sb::View v = control_.link().shared_block();
  if (!v || v.get(sb::kLayoutMagic) != sb::kSharedLayoutMagic) return;
  for (int piece = 0; piece < 2; ++piece) {
    std::string text = take_ring_piece(v, sb::kPrintRing);
    if (text.empty()) break;
    messages_.pending().append(text);
  }
  std::uint32_t no = v.get(sb::kFatalErrorNo);
  if (no == 0) return;
  char line[80];
  std::snprintf(line, sizeof(line), "fator err no:%d occur, see rtlog.\r\n", static_cast<int>(no));
  messages_.pending().append(line);
  if (!append_rt_log(control_.settings.exe_dir, fatal_report(v, &control_.image()), true).ok())
    messages_.pending().append("rtlog.txt cannot be written: " + std::string(std::strerror(errno)) + ".\r\n");
  v.set(sb::kFatalErrorNo, 0);
}

void RtLog::thread_main(std::shared_ptr<rtlinkio::RtDevice> dev) {
  Link& l = control_.link();
  ServiceThreadScope counted(l);  // counted in by start_thread()
  platform::Event ev;
  if (!ev.valid()) {
    messages_.post_any_thread("CreateEvent Error[%d]\n", errno);
    return;
  }
  rtlink::WakeOnStop wake(l, ev.fd());
  platform::raise_thread_priority();
  platform::keep_awake_acquire();
  const std::string dir = control_.settings.exe_dir;
  bool save = control_.settings.rtlogsave;
  bool reported = false;
  // Writes to rtlog.txt; the first failure of a run is reported once.
  auto log = [&](std::string_view text, bool ts) {
    if (!save || append_rt_log(dir, text, ts).ok() || reported) return;
    reported = true;
    messages_.post_any_thread("%srtlog.txt cannot be written: %s.\r\n", dir.c_str(), std::strerror(errno));
  };
  log("RT start.\r\n", true);
  {
    sb::View v = l.shared_block();
    while (l.rt_running.load(std::memory_order_acquire)) {
      std::uint8_t wait[rtproto::kWaitInputSize];
      le::put32(wait, v.get(sb::kLogWaitId));
      le::put64(wait + 4, static_cast<std::uint64_t>(ev.fd()));
      if (!DeviceIoControl(*dev, rtproto::IOCTL_RT_WAIT_RING, wait, sizeof(wait), wait, sizeof(wait))) break;
      ev.wait(1000);
      std::string first = take_ring_piece(v, sb::kLogRing);
      if (!first.empty()) {
        log(first, true);
        std::string next = take_ring_piece(v, sb::kLogRing);
        if (!next.empty()) log(next, false);
      }
      if (v.get(sb::kVrSaveRequest) != 0) (void)control_.save_vr_snapshot();
    }
    log("RT stop.\r\n", true);
  }
  platform::keep_awake_release();
}

RtLog::RtLog(KernelControl& control, HostMessages& messages)
    : control_(control), messages_(messages), threads_(control.link()) {}

platform::Status RtLog::start_thread() {
  Link& l = control_.link();
  sb::View v = l.shared_block();
  auto dev = l.device();
  if (!v || !dev) return err::kNoResources;
  messages_.attach_ring(v);
  if (!threads_.spawn(&RtLog::thread_main, this, dev)) return err::kNoResources;
  return {};
}

platform::Status RtLog::prepare() {
  threads_.join_all();
  return {};
}

void RtLog::teardown() { threads_.join_all(); }

}  // namespace rtlink
