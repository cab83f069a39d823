// The EtherCAT tests' program: a private network before anything else (the
// namespace reaches only threads made afterwards), then the tests.
#include <gtest/gtest.h>

#include <cstring>

#include "support/ecat_net.hpp"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  // Three veth pairs (the third is taken away by a test); a jumbo MTU so
  // that frames up to 9000 bytes cross them.
  if (!listing) (void)testsupport::enter_private_network(3, 9000);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
