// Writes the reference of the vision commands for kernel-side programmers,
// with the operations' comments taken from the library header.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "vision/reference.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <kyvision.h> <output.md>\n", argv[0]);
    return 2;
  }
  std::ifstream h(argv[1], std::ios::binary);
  if (!h) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::stringstream header;
  header << h.rdbuf();
  std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
  f << vision::reference_markdown(header.str());
  f.close();
  if (!f) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
