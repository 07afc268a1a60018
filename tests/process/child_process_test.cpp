// Children started side by side from several threads, each writing far more
// than a pipe holds: each gets all of its own output and nothing of another's,
// and ends as it ran.
#include "process/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

TEST(ChildProcesses, SideBySideEachGetsAllOfItsOwnOutput) {
  constexpr int CHILDREN = 6;
  const std::string module = test::module_path();
  // Every picture the gauge shows, as hex: a few hundred KiB a child.
  const std::vector<std::string> pictures = {"diff", "--observe", "pictures", module};
  // A file that cannot be opened: its trouble as the one line, exit code 2.
  const std::vector<std::string> refused = {"diff", "--observe", "pictures", module + ".missing"};
  std::vector<panelhost::ChildResult> results(CHILDREN);
  std::vector<std::thread> threads;
  for (int i = 0; i < CHILDREN; ++i) {
    threads.emplace_back([&, i] {
      results[size_t(i)] =
          panelhost::run_program(test::program_path(), i % 3 == 2 ? refused : pictures, 240000);
    });
  }
  for (std::thread& t : threads) t.join();

  const panelhost::ChildResult& first = results[0];
  EXPECT_GT(first.output.size(), size_t(128 << 10));
  const std::string end = "{\"t\":\"end\"}\n";
  ASSERT_GE(first.output.size(), end.size());
  EXPECT_EQ(first.output.substr(first.output.size() - end.size()), end);
  for (int i = 0; i < CHILDREN; ++i) {
    const panelhost::ChildResult& r = results[size_t(i)];
    EXPECT_FALSE(r.timed_out) << i;
    if (i % 3 == 2) {
      EXPECT_EQ(r.exit_code, 2u) << i;
      EXPECT_NE(r.output.find("\"cannot_run\":true"), std::string::npos) << i << ": " << r.output;
      EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << i << ": " << r.output;
    } else {
      EXPECT_EQ(r.exit_code, 0u) << i << ": " << r.errors;
      EXPECT_EQ(r.errors, "") << i;
      EXPECT_TRUE(r.output == first.output)
          << i << ": " << r.output.size() << " bytes, not " << first.output.size();
    }
  }
}

}  // namespace
