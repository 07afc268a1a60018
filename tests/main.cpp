// The test program's entry: GoogleTest's flags, then the module under test.
// Its path is printed first, so the output of a failed test says which
// build of the module failed.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!test::take_module_argument(argc, argv)) return 2;
  // None is named for the host's own tests, nor when the tests are listed.
  if (test::module_named()) std::printf("module under test: %s\n", test::module_path().c_str());
  return RUN_ALL_TESTS();
}
