// Children started side by side from several threads, each writing far more
// than a pipe holds: each gets all of its own output and nothing of another's,
// and ends as it ran.
#include "process/child_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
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

// The child's side of its output. Pieces of every size, some larger than
// the block its thread writes at most at once, reach the pipe whole and in
// the order flushed.
TEST(ChildOutput, EveryFlushedPieceReachesThePipeWholeAndInOrder) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  std::string got;
  std::thread reader([&] {
    char buffer[1 << 16];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n) got.append(buffer, n);
  });
  const size_t sizes[] = {1, 80, 4096, 300 << 10, 17, 0};
  std::string want;
  {
    panelhost::ChildOutput output(write);
    std::ostream out(&output);
    for (int i = 0; i < 120; ++i) {
      std::string piece(sizes[i % std::size(sizes)], char('a' + i % 26));
      piece += std::to_string(i);
      piece += '\n';
      want += piece;
      out << piece << std::flush;
    }
  }
  CloseHandle(write);
  reader.join();
  CloseHandle(read);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the pieces arrived changed or out of order";
}

// drain(), the watchdog's last word: everything flushed before it is in the
// pipe when it returns, whatever the output's thread is doing, and from
// whichever thread; what is flushed after follows it in order.
TEST(ChildOutput, DrainWritesEverythingFlushedBeforeItReturns) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 20));
  std::string want;
  auto available = [&] {
    DWORD n = 0;
    return PeekNamedPipe(read, nullptr, 0, nullptr, &n, nullptr) ? size_t(n) : size_t(0);
  };
  {
    panelhost::ChildOutput output(write);
    std::ostream out(&output);
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 50; ++i) {
        std::string line = "{\"round\":";
        line += std::to_string(round);
        line += ",\"line\":";
        line += std::to_string(i);
        line += "}\n";
        want += line;
        out << line << std::flush;
      }
      // At once, before the output's thread is done gathering them; and
      // from another thread, as the watchdog's.
      if (round % 2 == 0) {
        output.drain();
      } else {
        std::thread([&] { output.drain(); }).join();
      }
      ASSERT_EQ(available(), want.size()) << "round " << round;
    }
  }
  CloseHandle(write);
  std::string got(want.size() + 1, '\0');
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(read, got.data(), DWORD(got.size()), &n, nullptr));
  got.resize(n);
  CloseHandle(read);
  EXPECT_TRUE(got == want) << "the lines arrived changed or out of order";
}

}  // namespace
