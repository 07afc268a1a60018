// A host that calls the gauge before handing over its service table must
// not bring the module down: every routine returns having done nothing.
#include <gtest/gtest.h>

#include "gauge_host.h"

namespace {

TEST(NoServiceTable, EveryRoutineReturnsWithoutCallingTheHost) {
  panelhost::HostOptions options;
  options.fill_import_table = false;
  panelhost::PanelHost host(options);
  host.load(test::module_path());
  ASSERT_EQ(host.import_table()->panels.table, nullptr);
  uint32_t lamp_flags =
      host.gauge()->elements_list[0]->next_element[0]->next_element[0]->image_flags;

  host.query();
  host.install(host.module_handle());
  host.initialize();
  host.update();
  host.generate(1);
  host.draw();
  host.kill();

  EXPECT_TRUE(test::service_calls(host).empty());
  EXPECT_TRUE(host.faults().empty());
  EXPECT_EQ(host.gauge()->elements_list[0]->next_element[0]->next_element[0]->image_flags,
            lamp_flags);
}

// The click routine is reached through the mouse list, so the table is
// handed over for install and withdrawn again before the click.
TEST(NoServiceTable, ClickReturnsZeroWithoutSoundOrEvent) {
  panelhost::PanelHost host;
  host.load(test::module_path());
  host.start();
  MOUSE_FUNCTION click = host.mouse_rects()[1].mouse_function;
  host.import_table()->panels.table = nullptr;
  const test::Mark before = host.trace().mark();

  EXPECT_EQ(host.call_mouse_routine(click, {20, 20}, MOUSE_LEFTSINGLE), 0);
  EXPECT_TRUE(test::service_calls(host, before).empty());
  host.import_table()->panels.table = host.service_table();
}

}  // namespace
