// The test program's entry: GoogleTest's flags, then the module under test.
// Its path is printed first, so the output of a failed test says which
// build of the module failed.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>

#include "test_support.h"

namespace {

// Ends every other thread of this process and waits until each is gone.
// GoogleTest starts a watcher thread the first time a thread uses one of its
// thread-locals (a SCOPED_TRACE does), which waits for the main thread to
// end; the watchdog's thread and a thread a test left suspended in a module
// may be running too. Under Wine, a process that ends while another of its
// threads is running dies now and then of a segmentation fault in Wine's own
// signal handler, after every result is printed: ended one by one while the
// process is still whole, they cannot.
void end_other_threads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    if (HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ThreadID)) {
      TerminateThread(thread, 0);
      WaitForSingleObject(thread, 5000);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!test::take_module_argument(argc, argv)) return 2;
  // None is named for the host's own tests, nor when the tests are listed.
  if (test::module_named()) std::printf("module under test: %s\n", test::module_path().c_str());
  int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  end_other_threads();
  return result;
}
