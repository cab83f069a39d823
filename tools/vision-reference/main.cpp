// Writes the reference of the vision commands for kernel-side programmers.
#include <cstdio>
#include <fstream>

#include "vision/reference.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.md>\n", argv[0]);
    return 2;
  }
  std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
  f << vision::reference_markdown();
  f.close();
  if (!f) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
