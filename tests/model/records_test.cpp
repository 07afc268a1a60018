// The gauge's static records as a host finds them after load: linkage,
// header, element chain and mouse list.
#include <gtest/gtest.h>

#include <cstring>

#include "gauge_host.h"
#include "model/gauge_records.h"

namespace {

using test::GaugeHostTest;
using Records = GaugeHostTest;
namespace want = panelhost::gauge_records;

TEST_F(Records, LinkageListsOneGaugeAndImportTableOneImport) {
  const GAUGESLINKAGE* l = host.linkage();
  EXPECT_EQ(l->module_id, want::MODULE_ID);
  EXPECT_NE(l->module_init, nullptr);
  EXPECT_NE(l->module_deinit, nullptr);
  EXPECT_EQ(l->reserved[0] | l->reserved[1] | l->reserved[2], 0u);
  EXPECT_EQ(l->gauge_table[0], host.gauge());
  EXPECT_EQ(l->gauge_table[1], nullptr);

  const IMPORT_TABLE* t = host.import_table();
  EXPECT_EQ(t->panels.id, 0x0Fu);
  EXPECT_EQ(t->panels.table, host.service_table());
  EXPECT_EQ(t->end.id, 0u);
  EXPECT_EQ(t->end.table, nullptr);
}

TEST_F(Records, HeaderNamesTheGaugeAndItsRoutines) {
  const GAUGEHDR* g = host.gauge();
  EXPECT_EQ(g->gauge_header_version, want::HEADER_VERSION);
  EXPECT_STREQ(g->gauge_name, want::GAUGE_NAME);
  for (const void* routine : {(const void*)g->query_routine, (const void*)g->install_routine,
                              (const void*)g->initialize_routine, (const void*)g->update_routine,
                              (const void*)g->generate_routine, (const void*)g->draw_routine,
                              (const void*)g->kill_routine}) {
    EXPECT_TRUE(host.contains(routine));
  }
  EXPECT_EQ(g->next_word, 0u);
  EXPECT_EQ(g->default_size_mm, want::DEFAULT_SIZE_MM);
  for (uint32_t w : g->host_words) EXPECT_EQ(w, 0u);
}

// The chain from the root, with each element's header as loaded.
TEST_F(Records, ElementChainRunsBackgroundSelectorLamp) {
  host.query();
  host.install();
  ASSERT_EQ(host.elements().size(), want::ELEMENT_COUNT);
  for (size_t i = 0; i < want::ELEMENT_COUNT; ++i) {
    const want::Element& expected = want::ELEMENTS[i];
    SCOPED_TRACE(expected.name);
    const ELEMENT_HEADER* e = element(i);
    const bool icon = expected.type == ELEMENT_TYPE_ICON;
    EXPECT_EQ(e->element_type, expected.type);
    EXPECT_EQ(e->resource_id, expected.resource_id);
    EXPECT_EQ(e->position.x, expected.position.x);
    EXPECT_EQ(e->position.y, expected.position.y);
    EXPECT_EQ(e->previous_position.x | e->previous_position.y | e->ofs.x | e->ofs.y, 0);
    EXPECT_EQ(e->gauge_header, host.gauge());
    EXPECT_EQ(e->previous_element, nullptr);
    EXPECT_EQ(e->image_flags, expected.image_flags);
    EXPECT_EQ(e->failure != nullptr, icon) << "only the icon has a failure list";
    EXPECT_EQ(e->aux_id | e->reserved, 0u);
    EXPECT_EQ(host.elements()[i].images.size(), icon ? want::ICON_COUNT : 1u);
  }
  EXPECT_EQ(element(2)->next_element, nullptr);

  // Icon 0 is the NAV overlay, icon 1 the GPS one: the next bitmap id.
  EXPECT_EQ(selector().images[0]->resource_id, 0x1500u);
  EXPECT_EQ(selector().images[1]->resource_id, 0x1503u);

  auto* icon = reinterpret_cast<const ELEMENT_ICON*>(element(1));
  EXPECT_EQ(icon->source_var.id, want::ICON_VAR);
  EXPECT_TRUE(host.contains((const void*)icon->source_fn));
  EXPECT_EQ(icon->switch_type, want::ICON_SWITCH_TYPE);
  EXPECT_EQ(icon->scale, 0.0);
  EXPECT_EQ(icon->offset, 0.0);
  EXPECT_EQ(icon->picture_count, want::ICON_COUNT);

  // One electrical failure that hides the element, then a zero entry: 24
  // bytes of which only the first two words are set.
  uint32_t failures[6];
  std::memcpy(failures, icon->header.failure, sizeof failures);
  EXPECT_EQ(failures[0], want::FAILURE_KEY);
  EXPECT_EQ(failures[1], want::FAILURE_ACTION);
  for (int w = 2; w < 6; ++w) EXPECT_EQ(failures[w], 0u) << w;
}

TEST_F(Records, MouseListHasOneGroupOfTwoRegions) {
  host.query();
  host.install();
  for (size_t i = 0; i < want::RECT_COUNT; ++i) {
    SCOPED_TRACE(i);
    const want::Rect& expected = want::RECTS[i];
    const MOUSERECT& r = region(i);
    EXPECT_EQ(r.rect_type, expected.type);
    EXPECT_EQ(r.x, expected.x);
    EXPECT_EQ(r.y, expected.y);
    EXPECT_EQ(r.width, expected.width);
    EXPECT_EQ(r.height, expected.height);
    EXPECT_EQ(r.cursor, expected.cursor);
    EXPECT_EQ(r.help_id, expected.help_id);
    EXPECT_EQ(r.mouse_flags, expected.mouse_flags);
    EXPECT_EQ(r.event_id, expected.event_id);
    EXPECT_EQ(r.mouse_function != nullptr, expected.routine);
    EXPECT_EQ(r.api_data, nullptr);
  }
}

// The host's one reader of a failure list reads a record only once it lies
// inside the module: ours ends after its one record, and a list elsewhere
// (on the host's own stack, at an address nothing can be read at) is found
// outside without a record of it read.
TEST_F(Records, FailureListIsReadOnlyInsideTheModule) {
  host.query();
  host.install();
  const panelhost::FailureList ours = host.failure_list(element(1));
  EXPECT_TRUE(ours.ended);
  EXPECT_FALSE(ours.runs_outside);
  ASSERT_EQ(ours.records.size(), 1u);
  EXPECT_EQ(ours.records[0]->key, want::FAILURE_KEY);
  EXPECT_EQ(ours.records[0]->action, want::FAILURE_ACTION);
  EXPECT_TRUE(host.failure_list(element(0)).records.empty());  // the background has none
  const FAILURE_RECORD on_stack[2] = {{want::FAILURE_KEY, want::FAILURE_ACTION, 0}, {0, 0, 0}};
  for (const FAILURE_RECORD* list :
       {on_stack, reinterpret_cast<const FAILURE_RECORD*>(uintptr_t(0x10))}) {
    const panelhost::FailureList away = panelhost::read_failure_list(list, host.image());
    EXPECT_TRUE(away.runs_outside);
    EXPECT_FALSE(away.ended);
    EXPECT_TRUE(away.records.empty());
  }
}

}  // namespace
