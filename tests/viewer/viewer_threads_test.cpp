// The viewer's threads: the lock and wait they hand work over with, the
// module thread's calls and stop, a module thread shared by a window's
// gauges and replaced when stuck, and what the published state tells the
// feeds (the frames' own changes apart from those a page must see at once).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/sync.h"
#include "viewer/live_state.h"
#include "viewer/module_thread.h"
#include "viewer/shared_thread.h"

namespace {

using namespace panelhost::viewer;
using panelhost::Frame;
using panelhost::Lock;
using panelhost::Signal;
using std::chrono::milliseconds;

// A bound no answer on a working machine comes near, however busy.
constexpr milliseconds GENEROUS{30000};

TEST(ViewerSync, HandsOverManyTimesWithoutLosingAWake) {
  // Two threads taking turns: a wake lost leaves one waiting for good.
  Lock lock;
  Signal turned;
  int turn = 0;
  constexpr int TURNS = 20000;
  bool other_ok = true;
  std::thread other([&] {
    for (int i = 1; i < TURNS; i += 2) {
      std::unique_lock<Lock> held(lock);
      if (!turned.wait_until(held, Signal::Clock::now() + GENEROUS, [&] { return turn == i; })) {
        other_ok = false;
        return;
      }
      ++turn;
      turned.notify_all();
    }
  });
  bool ok = true;
  for (int i = 0; i < TURNS && ok; i += 2) {
    std::unique_lock<Lock> held(lock);
    ok = turned.wait_until(held, Signal::Clock::now() + GENEROUS, [&] { return turn == i; });
    ++turn;
    turned.notify_all();
  }
  other.join();
  EXPECT_TRUE(ok && other_ok);
  EXPECT_EQ(turn, TURNS);
}

TEST(ViewerSync, AWaitWhoseDeadlineHasPassedSaysWhatItWaitedFor) {
  Lock lock;
  Signal never;
  std::unique_lock<Lock> held(lock);
  EXPECT_FALSE(never.wait_until(held, Signal::Clock::now(), [] { return false; }));
  EXPECT_TRUE(never.wait_until(held, Signal::Clock::now(), [] { return true; }));
  EXPECT_TRUE(lock.try_lock() == false) << "the lock is still held after the wait";
}

TEST(ModuleThread, CallsAnswerEachCallerWithItsOwnWork) {
  auto t = ModuleThread::start({});
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 6; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < 300; ++i) {
        std::string why;
        std::optional<int> r =
            t->call<int>([&, c, i] { return t->on_thread() ? c * 1000 + i : -1; }, GENEROUS, why);
        if (!r || *r != c * 1000 + i) ++wrong;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong, 0) << "answers missing, mixed up, or not run on the module thread";
  EXPECT_TRUE(t->stop(GENEROUS));
}

TEST(ModuleThread, AnErrorOfTheWorkIsThrownToTheCaller) {
  auto t = ModuleThread::start({});
  std::string why;
  EXPECT_THROW(
      t->call<int>([]() -> int { throw std::runtime_error("the work failed"); }, GENEROUS, why),
      std::runtime_error);
  // And the thread goes on.
  EXPECT_EQ(t->call<int>([] { return 7; }, GENEROUS, why), 7);
  EXPECT_TRUE(t->stop(GENEROUS));
}

TEST(ModuleThread, StopRunsTheWorkPostedBeforeThenEnds) {
  auto t = ModuleThread::start({});
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) t->post([&] { ++ran; });
  EXPECT_TRUE(t->stop(GENEROUS));
  EXPECT_EQ(ran, 100);
  EXPECT_TRUE(t->ended());
  std::string why;
  EXPECT_FALSE(t->call<int>([] { return 1; }, GENEROUS, why));
  EXPECT_EQ(why, "the module thread was stopped meanwhile");
}

TEST(ModuleThread, AWaiterStopsWaitingOnceTheThreadIsMarkedHungOrReleased) {
  const struct {
    const char* what;
    std::function<void(ModuleThread&)> mark;
    const char* why;
  } cases[] = {
      {"the watchdog marks it hung", [](ModuleThread& t) { t.hung = true; }, "hung"},
      {"the server stops", [](ModuleThread& t) { t.released = true; }, "the server is stopping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = ModuleThread::start({});
    std::atomic<bool> inside{false}, go_on{false};
    std::thread marker([&] {
      while (!inside) std::this_thread::yield();
      c.mark(*t);
    });
    std::string why;
    std::optional<int> r = t->call<int>(
        [&] {
          inside = true;
          while (!go_on) std::this_thread::yield();
          return 1;
        },
        GENEROUS, why);
    marker.join();
    EXPECT_FALSE(r);
    EXPECT_EQ(why, c.why);
    go_on = true;  // the work comes back; the thread is stopped as any other
    t->hung = false;
    EXPECT_TRUE(t->stop(GENEROUS));
  }
}

// Waits, within GENEROUS, until `done()`.
template <class Done>
bool eventually(Done done) {
  auto deadline = std::chrono::steady_clock::now() + GENEROUS;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(SharedThread, AStuckThreadIsReplacedByAFreshOneRunningTheSameJobs) {
  std::mutex ids_mutex;
  std::vector<std::thread::id> ran_on;  // where the repeated job ran
  SharedThread share({{std::chrono::microseconds(1000), [&] {
                         std::lock_guard<std::mutex> lock(ids_mutex);
                         if (ran_on.empty() || ran_on.back() != std::this_thread::get_id())
                           ran_on.push_back(std::this_thread::get_id());
                       }}});
  std::shared_ptr<ModuleThread> first = share.current();
  EXPECT_EQ(share.current(), first) << "a thread that is not stuck is replaced";

  // Work that does not come back, as a call stuck in a module, with more
  // waiting behind it; then marked hung, as the watchdog marks it.
  std::atomic<bool> inside{false}, come_back{false}, back{false}, behind_ran{false};
  first->post([&] {
    inside = true;
    while (!come_back) std::this_thread::yield();
    back = true;
  });
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> held_by_work = held;
  first->post([&behind_ran, held] { behind_ran = true; });
  held.reset();
  first->hung = true;

  std::shared_ptr<ModuleThread> fresh = share.current();
  EXPECT_NE(fresh, first);
  EXPECT_EQ(share.current(), fresh);
  EXPECT_TRUE(first->abandoned());
  EXPECT_TRUE(held_by_work.expired()) << "the work waiting on the stuck thread was not let go";
  std::string why;
  std::optional<std::thread::id> fresh_id =
      fresh->call<std::thread::id>([] { return std::this_thread::get_id(); }, GENEROUS, why);
  ASSERT_TRUE(fresh_id) << why;
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(ids_mutex);
    return !ran_on.empty() && ran_on.back() == *fresh_id;
  })) << "the repeated job does not run on the fresh thread";

  // The stuck work comes back after all: its thread runs nothing more.
  come_back = true;
  ASSERT_TRUE(eventually([&] { return back.load(); }));
  share.stop(GENEROUS);
  EXPECT_FALSE(behind_ran);
  EXPECT_TRUE(fresh->ended());
}

TEST(SharedThread, StopRunsTheWorkPostedBeforeAndNoThreadStartsAfter) {
  SharedThread share({});
  std::shared_ptr<ModuleThread> t = share.current();
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) t->post([&] { ++ran; });
  share.stop(GENEROUS);
  EXPECT_EQ(ran, 50);
  EXPECT_TRUE(t->ended());
  t->hung = true;
  EXPECT_EQ(share.current(), t) << "a thread started after the share was stopped";
}

TEST(LiveState, TellsTheFeedsWhichChangesCannotWait) {
  // Call lines and the frame counter alone can wait for a feed's next turn;
  // anything else the pages must see at once.
  LiveState live;
  std::vector<bool> told;
  int id = live.listen([&](bool urgent) { told.push_back(urgent); });
  Frame one(2, 1), other(2, 1);
  other.at(1, 0).r = 255;
  const struct {
    const char* what;
    std::function<void()> change;
    bool urgent;
  } cases[] = {
      {"a first picture", [&] { live.set_frame(one, 1); }, true},
      {"a frame with the same picture", [&] { live.set_frame(one, 2); }, false},
      {"the frame counter", [&] { live.set_frame_count(3); }, false},
      {"call lines",
       [&] {
         TraceLine call;
         call.text = "a call";
         live.add_calls({call});
       },
       false},
      {"another picture", [&] { live.set_frame(other, 4); }, true},
      {"a sound", [&] { live.add(LineKind::SOUND, "click"); }, true},
      {"a notice", [&] { live.add(LineKind::NOTICE, "loaded", "good"); }, true},
      {"the panel's state",
       [&] {
         PanelState p;
         p.night = true;
         live.set_panel(p);
       },
       true},
      {"the same state again",
       [&] {
         PanelState p;
         p.night = true;
         live.set_panel(p);
       },
       false},
      {"a fault", [&] { live.set_fault("it crashed"); }, true},
      {"the click regions", [&] { live.set_regions({Region{}}, nlohmann::json::object()); }, true},
      {"nothing", [] {}, false},
  };
  for (const auto& c : cases) {
    c.change();
    live.changed();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), c.urgent) << c.what;
  }
  // The listener of no feed is told nothing more.
  live.stop_listening(id);
  size_t before = told.size();
  live.add(LineKind::NOTICE, "again");
  live.changed();
  EXPECT_EQ(told.size(), before);
}

}  // namespace
