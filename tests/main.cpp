// The test program's entry: GoogleTest's flags, then the module under test.
// Its path is printed first, so the output of a failed test says which
// build of the module failed.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/process_end.h"
#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!test::take_module_argument(argc, argv)) panelhost::end_process(2);
  // None is named for the host's own tests, nor when the tests are listed.
  if (test::module_named()) std::printf("module under test: %s\n", test::module_path().c_str());
  int result = RUN_ALL_TESTS();
  // Every test has unloaded its modules by now (a test that means to see a
  // module unload frees it itself). What is still running (GoogleTest's
  // thread-local watchers, the watchdog, a thread a test left suspended in a
  // module) is not waited for: the process ends at once with the result.
  panelhost::end_process(result);
}
