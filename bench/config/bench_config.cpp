// Reading and writing a 10 MB configuration file: lines that are no keys of
// the host's fill a section before [config] and [config] itself; the host's
// keys come last.
//   bench_config [runs]
// Prints: figure config_read_10mb_ms  <median ms of read_configuration>
//         figure config_write_10mb_ms <median ms of write_configuration>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/stats.hpp"
#include "shell/config/config.hpp"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  char tmpl[] = "/tmp/rthost-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/";
  ::setenv("XDG_CONFIG_HOME", tmpl, 1);  // the autorun entry goes there, not to the user's
  std::string body;
  for (int i = 0; body.size() < (5u << 20); ++i) body += "filler" + std::to_string(i) + "=some text to skip\r\n";
  const std::string text = "[other]\r\n" + body + "[config]\r\n" + body + "memory=12345\r\nvcardnum=8\r\npcinum=16\r\n";

  std::vector<double> read_ms, write_ms;
  for (int r = 0; r < runs; ++r) {
    {
      std::ofstream f(dir + std::string(config::kConfigFileName), std::ios::binary);
      f << text;
    }
    auto t0 = std::chrono::steady_clock::now();
    config::Config c = config::read_configuration(dir);
    auto t1 = std::chrono::steady_clock::now();
    if (c.memory != 12345 || c.pcinum != 16) {
      std::fprintf(stderr, "wrong values read\n");
      return 1;
    }
    c.cpuusage = 500;
    config::WriteResult w = config::write_configuration(c, "/opt/rthost/rthost");
    auto t2 = std::chrono::steady_clock::now();
    if (!w.file_ok) {
      std::fprintf(stderr, "write failed\n");
      return 1;
    }
    read_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    write_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::filesystem::remove_all(dir);
  benchutil::figure("config_read_10mb_ms", benchutil::percentile(read_ms, 50));
  benchutil::figure("config_write_10mb_ms", benchutil::percentile(write_ms, 50));
  return 0;
}
