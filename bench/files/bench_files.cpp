// File service figures with the real dispatcher threads, the kernel side
// played by this process against the development driver; direct stdio on
// the same data in the same run for comparison:
//   file_write_mb_s        host call 2, 64 KiB elements, open..close (close commits to disk)
//   file_read_mb_s         host call 3, 64 KiB elements, open..close
//   file_fwrite_mb_s       fopen, fwrite 64 KiB at a time, fflush + fsync, fclose
//   file_fread_mb_s        fopen, fread 64 KiB at a time, fclose
//   file_write_vs_fwrite   file_write_mb_s / file_fwrite_mb_s
//   file_read_vs_fread     file_read_mb_s / file_fread_mb_s
//   file_openclose_per_s   host calls 4 + 1 on an existing file, pairs per second
// Usage: bench_files [MiB per pass, default 128] [passes, default 3]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/stats.hpp"
#include "driver/driver.hpp"
#include "driver/kernel_api.hpp"
#include "hostcall/table.hpp"
#include "support/mini_start.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kElement = 64 * 1024;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Bench {
  rtsim::Kernel& k;
  std::uint64_t call(std::uint32_t n, std::uint64_t a0, std::uint64_t a1, std::uint64_t v0, std::uint64_t v1 = 0,
                     std::uint64_t v2 = 0) {
    rtsim::HostCall c;
    c.number = n;
    c.a[0] = a0;
    c.a[1] = a1;
    c.v[0] = v0;
    c.v[1] = v1;
    c.v[2] = v2;
    rtsim::Completion done = k.call(0, c, 60000);
    if (!done.done || done.status != 0) {
      std::fprintf(stderr, "bench_files: host call %u failed (status %d)\n", n, done.status);
      std::exit(1);
    }
    return done.r[0];
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 128;
  int passes = argc > 2 ? std::atoi(argv[2]) : 3;
  std::size_t elements = mib * 1024 * 1024 / kElement;
  double mb = static_cast<double>(elements * kElement) / 1e6;

  testsupport::TempDir tmp;
  rtsim::Options o;
  o.dir = tmp.path();
  rtsim::Driver drv(o);
  rtlink::DebugView view;
  shell::HostContext ctx(view);
  testsupport::MiniRun run = testsupport::mini_start(ctx, tmp.path(), true);
  if (!run.error.empty()) {
    std::fprintf(stderr, "bench_files: start failed at %s\n", run.error.c_str());
    return 1;
  }
  rtsim::Kernel& k = drv.device(0).kernel();
  Bench b{k};

  std::uint64_t buf = k.alloc(kElement, rtsim::Window::Data);
  std::uint8_t* data = k.ptr(buf);
  for (std::size_t i = 0; i < kElement; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::string host_file = tmp.file("hostcall.bin"), std_file = tmp.file("stdio.bin");
  std::uint64_t path = k.put_string(host_file), wb = k.put_string("wb"), rb = k.put_string("rb");
  std::vector<std::uint8_t> scratch(kElement);

  std::vector<double> hw, hr, sw, sr;
  for (int p = 0; p < passes; ++p) {
    // Host calls 4, 2 x N, 1.
    auto t0 = Clock::now();
    std::uint64_t h = b.call(hostcall::call::kOpenFile, path, wb, 0);
    for (std::size_t i = 0; i < elements; ++i)
      if (b.call(hostcall::call::kWriteFile, buf, 0, h, kElement, 1) != 1) return std::fprintf(stderr, "short write\n"), 1;
    b.call(hostcall::call::kCloseFile, 0, 0, h);
    hw.push_back(mb / seconds_since(t0));

    // The same through stdio, committed to disk the same way.
    t0 = Clock::now();
    std::FILE* f = std::fopen(std_file.c_str(), "wb");
    for (std::size_t i = 0; i < elements; ++i) std::fwrite(data, kElement, 1, f);
    std::fflush(f);
    ::fsync(fileno(f));
    std::fclose(f);
    sw.push_back(mb / seconds_since(t0));

    t0 = Clock::now();
    h = b.call(hostcall::call::kOpenFile, path, rb, 0);
    for (std::size_t i = 0; i < elements; ++i)
      if (b.call(hostcall::call::kReadFile, buf, 0, h, kElement, 1) != 1) return std::fprintf(stderr, "short read\n"), 1;
    b.call(hostcall::call::kCloseFile, 0, 0, h);
    hr.push_back(mb / seconds_since(t0));

    t0 = Clock::now();
    f = std::fopen(std_file.c_str(), "rb");
    for (std::size_t i = 0; i < elements; ++i)
      if (std::fread(scratch.data(), kElement, 1, f) != 1) return std::fprintf(stderr, "short fread\n"), 1;
    std::fclose(f);
    sr.push_back(mb / seconds_since(t0));
  }
  if (std::memcmp(scratch.data(), data, kElement) != 0) return std::fprintf(stderr, "data differ\n"), 1;

  // Open/close pairs on an existing file.
  const int pairs = 2000;
  auto t0 = Clock::now();
  for (int i = 0; i < pairs; ++i) {
    std::uint64_t h = b.call(hostcall::call::kOpenFile, path, rb, 0);
    if (h == 0) return std::fprintf(stderr, "open failed\n"), 1;
    b.call(hostcall::call::kCloseFile, 0, 0, h);
  }
  double openclose = pairs / seconds_since(t0);

  double w = benchutil::percentile(hw, 50), r = benchutil::percentile(hr, 50);
  double fw = benchutil::percentile(sw, 50), fr = benchutil::percentile(sr, 50);
  benchutil::figure("file_write_mb_s", w);
  benchutil::figure("file_read_mb_s", r);
  benchutil::figure("file_fwrite_mb_s", fw);
  benchutil::figure("file_fread_mb_s", fr);
  benchutil::figure("file_write_vs_fwrite", w / fw);
  benchutil::figure("file_read_vs_fread", r / fr);
  benchutil::figure("file_openclose_per_s", openclose);
  ctx.link.rt_running.store(false);
  return 0;
}
