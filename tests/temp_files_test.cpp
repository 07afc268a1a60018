// The files the host writes for the system to load (the minimal module
// load.time measures against, serve's private copies) go with the process
// that wrote them, even when the watchdog ends it in the middle of its work.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "process/child_process.h"
#include "support/temp_file.h"
#include "test_support.h"

namespace {

// Points this process's temporary folder (and its children's, which inherit
// the environment) at a fresh, empty folder for the length of a test.
class OwnTemporaryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = panelhost::temp_path("panelhost-temp-test-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    for (const char* name : {"TMP", "TEMP"}) {
      char old[MAX_PATH] = {};
      saved_.push_back(GetEnvironmentVariableA(name, old, sizeof old) ? old : "");
      SetEnvironmentVariableA(name, dir_.c_str());
    }
  }
  void TearDown() override {
    const char* names[] = {"TMP", "TEMP"};
    for (size_t i = 0; i < saved_.size(); ++i) SetEnvironmentVariableA(names[i], saved_[i].c_str());
    for (const std::string& f : files()) DeleteFileA((dir_ + "\\" + f).c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  std::vector<std::string> files() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((dir_ + "\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
      std::string name = d.cFileName;
      if (name != "." && name != "..") found.push_back(name);
    } while (FindNextFileA(h, &d));
    FindClose(h);
    return found;
  }
  std::string dir_;
  std::vector<std::string> saved_;
};

TEST_F(OwnTemporaryFolder, NoneLeftWhenTheWatchdogEndsTheLoadCheck) {
  // The reference module is written before the module's own load, whose
  // entry never returns: the watchdog ends the check's process there.
  panelhost::ChildResult r =
      panelhost::run_program(test::program_path(),
                             {"--timeout", "500", "validate", "--check", "load.time",
                              test::fixture_path("broken_hang_entry.gau")},
                             120000);
  EXPECT_EQ(r.exit_code, 1u) << r.errors;
  EXPECT_NE((r.output + r.errors).find("did not return within 500 ms"), std::string::npos)
      << r.output << r.errors;
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(OwnTemporaryFolder, AHeldFileIsGoneWithItsHolder) {
  std::string path = panelhost::temp_path("held.bin");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  {
    panelhost::DeletedOnClose held(path);
    EXPECT_EQ(held.error(), 0u);
    // Still there to be loaded from while it is held.
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(files(), std::vector<std::string>{});
}

}  // namespace
