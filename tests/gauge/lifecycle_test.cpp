// Each lifecycle routine of the built gauge, as the host sees it: which
// services it calls, with which arguments, in which order.
#include <gtest/gtest.h>

#include "gauge_host.h"

namespace {

using test::GaugeHostTest;
using Lifecycle = GaugeHostTest;
using Calls = std::vector<std::string>;

TEST_F(Lifecycle, QueryHandsOverTheRootElement) {
  host.query();
  EXPECT_EQ(service_calls(), Calls({"element_list_query(root)"}));
  EXPECT_EQ(host.root(), host.gauge()->elements_list[0]);
  EXPECT_EQ(host.gauge()->elements_list[1], nullptr);
}

// The install value reaches element_list_install unchanged, and the mouse
// list is sized by the background image the host has just built.
TEST_F(Lifecycle, InstallBuildsElementsThenInstallsAndRegistersTheMouseList) {
  for (uint32_t value : {host.module_handle(), 0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    forget();
    host.install(value);
    char v[16];
    snprintf(v, sizeof v, "0x%x", unsigned(value));
    EXPECT_EQ(service_calls(), Calls({"element_list_install(root, " + std::string(v) + ")",
                                      "mouse_list_install(rects, gauge, size)",
                                      "mouse_list_register(rects, gauge)"}));
    auto* background = reinterpret_cast<ELEMENT_STATIC_IMAGE*>(host.root());
    ASSERT_NE(background->image_data.final, nullptr);
    EXPECT_EQ(host.mouse_size(), &background->image_data.final->dim);
    EXPECT_EQ(host.mouse_size()->x, 168);
    EXPECT_EQ(host.mouse_size()->y, 40);
    EXPECT_TRUE(host.mouse_registered());
  }
}

TEST_F(Lifecycle, InitializeBindsBothLampVariablesInOrder) {
  host.query();
  host.install();
  forget();
  host.initialize();
  EXPECT_EQ(service_calls(), Calls({"element_list_initialize(root)", "initialize_var(var 0xa)",
                                    "initialize_var(var 0x301)"}));
}

// The lamp rule's two lookups come before the refresh, and the refresh asks
// the selector's value callback.
TEST_F(Lifecycle, UpdateRunsTheLampRuleBeforeTheRefresh) {
  host.start();
  forget();
  host.update();
  EXPECT_EQ(all_calls(), Calls({"gauge_update()", "lookup_var(var 0xa)", "lookup_var(var 0x301)",
                                "element_list_update(root)", "icon value callback(var 0x350)"}));
}

TEST_F(Lifecycle, GeneratePassesThePhaseUnchanged) {
  host.start();
  for (uint32_t phase : {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    forget();
    host.generate(phase);
    char p[16];
    snprintf(p, sizeof p, "0x%x", unsigned(phase));
    EXPECT_EQ(service_calls(), Calls({"element_list_generate(root, " + std::string(p) + ")"}));
  }
}

TEST_F(Lifecycle, DrawPlotsTheChain) {
  host.start();
  forget();
  host.draw();
  EXPECT_EQ(service_calls(), Calls({"element_list_plot(root)"}));
}

TEST_F(Lifecycle, KillWithdrawsTheMouseListBeforeTheElements) {
  host.start();
  host.frame();
  forget();
  host.kill();
  EXPECT_EQ(service_calls(),
            Calls({"mouse_list_unregister(rects, gauge)", "element_list_kill(root)"}));
  EXPECT_FALSE(host.mouse_registered());
}

// A whole life, twice over, with nothing the host did not serve ever called
// and the stack balanced across every call (either would be a fault).
TEST_F(Lifecycle, AWholeLifeCallsOnlyServedPositionsWithABalancedStack) {
  for (int life = 0; life < 2; ++life) {
    host.start();
    for (int f = 0; f < 3; ++f) {
      host.set_var(0x350, f % 2);
      host.set_var(0x0A, 1);
      host.set_var(0x301, f);
      host.frame();
      click_selector();
    }
    host.kill();
  }
  EXPECT_TRUE(host.faults().empty()) << host.faults().front().message();
  for (const auto& call : calls()) EXPECT_FALSE(call.is(panelhost::Call::UNSERVED_POSITION));
}

}  // namespace
