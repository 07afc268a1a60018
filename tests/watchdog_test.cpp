// The watchdog's other way out: a host that keeps going after a module
// hangs (the viewer) has the stuck thread suspended and is told, while the
// rest of the process carries on with a new host.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/host.h"
#include "test_support.h"

namespace {

using panelhost::HostOptions;
using panelhost::PanelHost;

struct Hang {
  const char* fixture;
  const char* routine;  // as the message names it
  std::function<void(PanelHost&)> drive;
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
    std::promise<std::string> reported;
    HostOptions options;
    options.timeout_ms = 1000;  // well above a load on a busy machine
    options.on_hang_action = HostOptions::HangAction::SUSPEND_THREAD;
    options.on_hang = [&](const panelhost::Fault& hang) { reported.set_value(hang.message()); };
    // Abandoned once it hangs, as its owner must: never unloaded.
    auto* host = new PanelHost(options);

    std::promise<HANDLE> thread_handle;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      HANDLE self = nullptr;
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      thread_handle.set_value(self);
      host->load(module);
      host->start();
      c.drive(*host);
      returned = true;
    });
    HANDLE thread = thread_handle.get_future().get();
    std::future<std::string> message = reported.get_future();
    ASSERT_EQ(message.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    std::string got = message.get();
    if (c.in_the_host) {
      std::string expected = module + ": " + c.routine + " did not return within 10000 ms";
      EXPECT_TRUE(got == expected + " (running the host's element_list_plot)" ||
                  got == expected + " while blocked")
          << got;
    } else {
      EXPECT_EQ(got, module + ": " + c.routine + " did not return within 1000 ms");
    }
    EXPECT_TRUE(host->hung());
    // Suspended once, by the watchdog (this suspension is the second).
    EXPECT_EQ(SuspendThread(thread), 1u);
    ResumeThread(thread);
    EXPECT_FALSE(returned);
    // The hung host makes no more calls into the module, from any thread.
    EXPECT_THROW(host->update(), panelhost::HostError);
    caller.detach();
    CloseHandle(thread);

    // The process goes on: a new host loads and drives the real module.
    PanelHost next;
    next.load(test::module_path());
    next.start();
    next.frame();
    next.kill();
    next.unload();
  }
}

}  // namespace
