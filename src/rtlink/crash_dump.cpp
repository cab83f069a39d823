/*
 * Writes a text report when the process faults, and afterwards posts a message saying where it is
 * or what the fault was. Installation works out the file name and registers the writer in advance,
 * so that the writer finds its path ready. The writer formats through a fixed buffer on its own
 * stack and goes from registers and stack to backtrace and memory map. A thread-local flag carries
 * the outcome to the message filter, which therefore has to run on the thread that faulted.
 */
#include "rtlink/crash_dump.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "rtlink/host_messages.hpp"

namespace rtlink {

namespace {

// Prepared outside the signal handler: the handler only reads it.
char g_path[1024];
char g_folder[900];
// Serialises set_paths() with the two getters. write_report() reads g_path without it, because the
// interrupted thread might hold the lock and the handler would then wait forever.
std::mutex g_mu;
thread_local bool t_dump_written = false;

// Buffered output without the heap or stdio, which a signal handler may not use. Text stays in buf
// until it is full or flush() is called, so flush before anything else writes to fd.
struct Out {
  int fd = -1;
  char buf[512];
  std::size_t n = 0;
  void flush() {
    if (n) {
      ssize_t r = ::write(fd, buf, n);
      (void)r;
    }
    n = 0;
  }
  void put(const char* s) {
    while (*s) {
      if (n == sizeof(buf)) flush();
      buf[n++] = *s++;
    }
  }
  // Prints a fixed 16 digits, highest first: the shift runs from 60 down to 0, and 0x1f comes out
  // as 0x000000000000001f.
  void hex(unsigned long v) {
    char t[19] = "0x";
    for (int i = 0; i < 16; ++i) t[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xF];
    t[18] = 0;
    put(t);
  }
  // Fills t from the end backwards, so -11 is stored as 1, 1 and then the sign. Negating as
  // unsigned keeps the smallest long from overflowing, and the do loop prints a digit even for 0.
  void dec(long v) {
    char t[24];
    int i = 23;
    t[i] = 0;
    bool neg = v < 0;
    unsigned long u = neg ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do { t[--i] = static_cast<char>('0' + u % 10); u /= 10; } while (u);
    if (neg) t[--i] = '-';
    put(t + i);
  }
};

void write_report(const platform::FaultInfo& info, const void* ucv) {
  // Cleared first, so that when the file cannot be opened crash_dump_filter() posts the fault
  // details instead.
  t_dump_written = false;
  int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Out o;
  o.fd = fd;
  o.put("RT host crash report\nsignal ");
  o.dec(info.signo);
  o.put(" code ");
  o.dec(info.code);
  o.put("\nfault address ");
  o.hex(info.address);
  o.put("\ninstruction ");
  o.hex(info.ip);
  o.put("\n");
#if defined(__x86_64__)
  if (ucv) {
    const auto* uc = static_cast<const ucontext_t*>(ucv);
    static const struct { const char* name; int reg; } regs[] = {
        {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
        {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
        {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
        {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}};
    o.put("registers\n");
    for (auto& r : regs) {
      o.put("  ");
      o.put(r.name);
      o.put(" ");
      o.hex(static_cast<unsigned long>(uc->uc_mcontext.gregs[r.reg]));
      o.put("\n");
    }
    // Raw stack words above the stack pointer, read through a pipe so that
    // an unmapped word is skipped instead of faulting again.
    o.put("stack\n");
    auto sp = static_cast<unsigned long>(uc->uc_mcontext.gregs[REG_RSP]);
    int p[2];
    if (::pipe(p) == 0) {
      // Lists at most 32 words, 256 bytes from the stack pointer up, and stops at the first one
      // that cannot be read. Each word is read back at once, so the pipe never fills and the write
      // cannot block.
      for (int i = 0; i < 32; ++i) {
        unsigned long w = 0;
        const void* at = reinterpret_cast<const void*>(sp + 8ul * static_cast<unsigned long>(i));
        // The raw system call: sanitizers would judge the stack bytes the
        // library call reads (they are not this frame's objects).
        if (::syscall(SYS_write, p[1], at, 8) != 8 || ::read(p[0], &w, 8) != 8) break;
        o.put("  ");
        o.hex(sp + 8ul * static_cast<unsigned long>(i));
        o.put(" ");
        o.hex(w);
        o.put("\n");
      }
      ::close(p[0]);
      ::close(p[1]);
    }
  }
#endif
  o.put("backtrace\n");
  // backtrace_symbols_fd() writes straight to fd, so the buffered text has to go out first to keep
  // the report in order.
  o.flush();
  void* frames[48];
  int n = ::backtrace(frames, 48);
  ::backtrace_symbols_fd(frames, n, fd);
  o.put("maps\n");
  o.flush();
  // Load addresses can differ from run to run, so the map is needed to relate the addresses above
  // to their modules.
  int m = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (m >= 0) {
    char b[4096];
    ssize_t r;
    while ((r = ::read(m, b, sizeof(b))) > 0) {
      ssize_t w = ::write(fd, b, static_cast<std::size_t>(r));
      (void)w;
    }
    ::close(m);
  }
  ::fsync(fd);
  ::close(fd);
  // Set only at the end, so a report cut short by another fault is not announced as written.
  t_dump_written = true;
}

void set_paths(const std::string& folder) {
  std::string f = folder.empty() ? std::string(kDefaultDumpFolder) : folder;
  if (f.back() != '/') f.push_back('/');
  // The folder with its slash and terminator must fit 900 bytes, so 899 characters pass and 900
  // fall back to the default. The larger g_path leaves room for the file name, such as 4201234.dmp
  // for process 1234.
  if (f.size() >= sizeof(g_folder)) f = kDefaultDumpFolder;
  std::string path = f + "420" + std::to_string(::getpid()) + ".dmp";
  std::lock_guard<std::mutex> g(g_mu);
  std::memcpy(g_folder, f.c_str(), f.size() + 1);
  std::memcpy(g_path, path.c_str(), path.size() + 1);
}

}  // namespace

// A later call changes the folder, while the writer is registered only once. The paths are set
// first so that the writer never runs without one.
void install_crash_reporter(const std::string& folder) {
  set_paths(folder);
  static std::once_flag once;
  std::call_once(once, [] {
    void* f[2];
    ::backtrace(f, 2);  // loads the unwinder now, not inside a signal handler
    platform::set_fault_reporter(write_report);
  });
}

std::string dump_folder() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_folder;
}

std::string dump_path() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_path;
}

int crash_dump_filter(HostMessages& messages, const platform::FaultInfo& info) {
  if (t_dump_written) {
    messages.post_any_thread("Mini dump file created in %s.\r\n", dump_folder().c_str());
  } else {
    // One "0x" before the hex digits (the C library's %p adds its own).
    messages.post_any_thread("\tException code :0x%x\n \t\tException Flags :0x%x\n \t\tException Address : 0x%llx\n ",
                             static_cast<unsigned>(info.signo), static_cast<unsigned>(info.code),
                             static_cast<unsigned long long>(info.ip));
  }
  return 1;
}

}  // namespace rtlink
