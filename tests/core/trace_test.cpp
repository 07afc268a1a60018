// The trace's log: readers keep their own marks and never clear it; it
// keeps the latest entries, and a reader that fell behind reads from the
// oldest kept.
#include <gtest/gtest.h>

#include <vector>

#include "core/calls.h"

namespace {

using Log = panelhost::Log<int>;

std::vector<int> read(const Log& log, Log::Mark since) {
  std::vector<int> out;
  for (int v : log.since(since)) out.push_back(v);
  return out;
}

TEST(Trace, ReadersKeepTheirOwnMarks) {
  Log log(4);
  Log::Mark early = log.mark();
  log.push(1);
  Log::Mark middle = log.mark();
  log.push(2);
  log.push(3);
  EXPECT_EQ(read(log, early), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(read(log, middle), (std::vector<int>{2, 3})) << "one reader's mark is not another's";
  EXPECT_EQ(read(log, early), (std::vector<int>{1, 2, 3})) << "reading takes nothing away";
  EXPECT_TRUE(log.since(log.mark()).empty());
  EXPECT_TRUE(log.since(log.mark() + 10).empty()) << "a mark ahead of the log reads nothing";

  // Past what it keeps: the oldest go, marks stay absolute.
  for (int v = 4; v <= 7; ++v) log.push(v);
  EXPECT_EQ(log.mark(), 7u);
  EXPECT_EQ(read(log, early), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(read(log, 5), (std::vector<int>{6, 7}));
  EXPECT_EQ(log.at(middle), nullptr) << "an entry no longer kept";
  ASSERT_NE(log.at(6), nullptr);
  *log.at(6) = 70;
  EXPECT_EQ(read(log, 6), (std::vector<int>{70}));
}

// Every call has a name of its own, and the watchdog's names map back.
TEST(Trace, EachCallIsNamedOnceAndFoundByItsName) {
  using panelhost::Call;
  for (int c = 0; c <= int(Call::UNSERVED_POSITION); ++c) {
    const char* name = panelhost::call_name(Call(c));
    EXPECT_EQ(panelhost::call_named(name), Call(c)) << name;
    for (int other = 0; other < c; ++other) EXPECT_STRNE(panelhost::call_name(Call(other)), name);
  }
  EXPECT_EQ(panelhost::call_named("loading WINMM.dll, which it imports,"), Call::SYSTEM_WORK);
}

}  // namespace
