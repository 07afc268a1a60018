// The watchdog's other way out: a host that keeps going after a module
// hangs (the viewer) has the stuck thread suspended and is told, while the
// rest of the process carries on with a new host. And how soon: a call is
// bound by its own running time, and by the clock only when it does not run.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/panel_host.h"
#include "test_support.h"

namespace {

using panelhost::HostOptions;
using panelhost::PanelHost;
using Clock = std::chrono::steady_clock;

uint64_t cpu_ms(HANDLE thread) {
  FILETIME created, ended, kernel, user;
  if (!GetThreadTimes(thread, &created, &ended, &kernel, &user)) return 0;
  auto units = [](const FILETIME& t) {
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return (units(kernel) + units(user)) / 10000;
}

// A host driven on a thread of its own into a call that never returns, and
// what the watchdog said of it. Abandoned once it hangs, as its owner must:
// never unloaded.
class StuckHost {
 public:
  using Drive = std::function<void(PanelHost&)>;
  // `beside` runs on the calling thread just before `drive`, as a reference
  // measured beside the call.
  StuckHost(const std::string& module, uint32_t timeout_ms, Drive drive,
            std::function<void()> beside = {}) {
    HostOptions options;
    options.timeout_ms = timeout_ms;
    options.on_hang_action = HostOptions::HangAction::SUSPEND_THREAD;
    options.on_hang = [this](const panelhost::Fault& hang) {
      named_at_ = Clock::now();
      cpu_at_named_ = cpu_ms(thread_);
      reported_.set_value(hang.message());
    };
    host_ = new PanelHost(options);
    caller_ = std::thread([this, module, drive, beside] {
      HANDLE self = nullptr;
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      thread_ = self;
      started_.set_value();
      host_->load(module);
      host_->start();
      if (beside) beside_ = std::thread(beside);
      cpu_at_call_ = cpu_ms(self);
      called_at_ = Clock::now();
      drive(*host_);
      returned_ = true;
    });
    started_.get_future().wait();
    message_ = reported_.get_future();
  }
  ~StuckHost() {
    if (beside_.joinable()) beside_.join();
    caller_.detach();
    CloseHandle(thread_);
  }

  // The watchdog's line, once it came within `seconds`; empty if not.
  std::string message(int seconds) {
    if (message_.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return "";
    if (beside_.joinable()) beside_.join();
    return message_.get();
  }
  // From the call's start to its naming.
  Clock::duration wall_to_named() const { return named_at_ - called_at_; }
  uint64_t cpu_ms_to_named() const { return cpu_at_named_ - cpu_at_call_; }
  HANDLE thread() const { return thread_; }
  bool returned() const { return returned_; }
  PanelHost& host() { return *host_; }

 private:
  PanelHost* host_ = nullptr;
  HANDLE thread_ = nullptr;
  std::thread caller_, beside_;
  std::promise<void> started_;
  std::promise<std::string> reported_;
  std::future<std::string> message_;
  std::atomic<bool> returned_{false};
  Clock::time_point called_at_, named_at_;
  uint64_t cpu_at_call_ = 0, cpu_at_named_ = 0;
};

struct Hang {
  const char* fixture;
  const char* routine;  // as the message names it
  StuckHost::Drive drive;
  // Named by the clock's bound, its running time being the host's: the
  // line ends "(running the host's element_list_plot)" or, caught between
  // two plots, "while blocked".
  bool in_the_host = false;
};

TEST(Watchdog, SuspendsTheStuckThreadAndNamesTheRoutine) {
  const Hang cases[] = {
      {"broken_hang_draw.gau", "gauge_draw", [](PanelHost& h) { h.frame(); }},
      // Mostly inside the host's plotting, allocating: suspended there, it
      // could hold the heap's lock, and the next host would wait for good.
      {"broken_hang_plotting.gau", "gauge_draw", [](PanelHost& h) { h.frame(); }, true},
      {"broken_hang_update.gau", "gauge_update", [](PanelHost& h) { h.update(); }},
      {"broken_hang_value.gau", "icon value callback", [](PanelHost& h) { h.update(); }},
      {"broken_hang_all.gau", "gauge_query", [](PanelHost&) {}},
  };
  for (const Hang& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string module = test::fixture_path(c.fixture);
    StuckHost stuck(module, 1000, c.drive);
    std::string got = stuck.message(40);
    ASSERT_FALSE(got.empty());
    if (c.in_the_host) {
      std::string expected = module + ": " + c.routine + " did not return within 10000 ms";
      EXPECT_TRUE(got == expected + " (running the host's element_list_plot)" ||
                  got == expected + " while blocked")
          << got;
    } else {
      EXPECT_EQ(got, module + ": " + c.routine + " did not return within 1000 ms");
    }
    EXPECT_TRUE(stuck.host().hung());
    // Suspended once, by the watchdog (this suspension is the second).
    EXPECT_EQ(SuspendThread(stuck.thread()), 1u);
    ResumeThread(stuck.thread());
    EXPECT_FALSE(stuck.returned());
    // The hung host makes no more calls into the module, from any thread.
    EXPECT_THROW(stuck.host().update(), panelhost::HostError);

    // The process goes on: a new host loads and drives the real module.
    PanelHost next;
    next.load(test::module_path());
    next.start();
    next.frame();
    next.kill();
    next.unload();
  }
}

// A spinning draw is named once it has run for its limit, and soon after:
// within a few times what a spin of the same processor time took beside it
// (however busy the machine, both wait for a processor alike; the watchdog
// waits for the system's server besides, to read the thread's times and to
// suspend it, which under load took up to 3.5 times the reference). A blocked
// draw is named by the clock, at ten times the limit: not before, and well
// within what sleeping that long took beside it.
TEST(Watchdog, NamesAHangSoonAfterItsBound) {
  constexpr uint32_t LIMIT_MS = 300;
  const auto draw = [](PanelHost& h) { h.frame(); };

  Clock::duration spin_took{};
  {
    StuckHost stuck(test::fixture_path("broken_hang_draw.gau"), LIMIT_MS, draw, [&] {
      HANDLE self = GetCurrentThread();
      auto from = Clock::now();
      uint64_t cpu = cpu_ms(self);
      // Its times read every few tens of milliseconds of spinning only:
      // reading them costs a round trip to the system's server, time the
      // spin would not be running.
      volatile uint32_t spun = 0;
      while (cpu_ms(self) - cpu < LIMIT_MS) {
        for (uint32_t i = 0; i < (1u << 24); ++i) spun = spun + 1;
      }
      spin_took = Clock::now() - from;
    });
    std::string got = stuck.message(120);
    EXPECT_NE(got.find("gauge_draw did not return within 300 ms"), std::string::npos) << got;
    EXPECT_GE(stuck.cpu_ms_to_named(), LIMIT_MS);
    EXPECT_LT(stuck.wall_to_named(), 5 * spin_took)
        << "named after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(stuck.wall_to_named()).count()
        << " ms, having run " << stuck.cpu_ms_to_named() << " ms; the reference spin took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(spin_took).count() << " ms";
  }

  constexpr auto WALL = std::chrono::milliseconds(10 * LIMIT_MS);
  Clock::duration sleep_took{};
  {
    StuckHost stuck(test::fixture_path("broken_blocked_draw.gau"), LIMIT_MS, draw, [&] {
      auto from = Clock::now();
      Sleep(DWORD(WALL.count()));
      sleep_took = Clock::now() - from;
    });
    std::string got = stuck.message(120);
    EXPECT_NE(got.find("gauge_draw did not return within 3000 ms while blocked"), std::string::npos)
        << got;
    EXPECT_GE(stuck.wall_to_named(), WALL);
    EXPECT_LT(stuck.wall_to_named(), 2 * sleep_took)
        << "named after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(stuck.wall_to_named()).count()
        << " ms; the reference sleep took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(sleep_took).count() << " ms";
    EXPECT_LT(stuck.cpu_ms_to_named(), LIMIT_MS);
  }
}

}  // namespace
