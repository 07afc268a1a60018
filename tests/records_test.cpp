// The gauge's static records as a host finds them after load: linkage,
// header, element chain and mouse list.
#include <gtest/gtest.h>

#include <cstring>

#include "gauge_host.h"

namespace {

using test::GaugeHostTest;

// The test itself calls neither query() nor install(), so it looks at the linkage and import
// records without the steps that the element and mouse tests take first.
TEST_F(GaugeHostTest, LinkageListsOneGaugeAndImportTableOneImport) {
  const GAUGESLINKAGE* l = host.linkage();
  EXPECT_EQ(l->module_id, 0x13u);
  EXPECT_NE(l->module_init, nullptr);
  EXPECT_NE(l->module_deinit, nullptr);
  // The three words joined by OR are zero only when each of them is zero, so one check covers them
  // all.
  EXPECT_EQ(l->reserved[0] | l->reserved[1] | l->reserved[2], 0u);
  // The gauge table ends at a null pointer: entry 0 is the gauge and entry 1 has to be the end.
  EXPECT_EQ(l->gauge_table[0], host.gauge());
  EXPECT_EQ(l->gauge_table[1], nullptr);

  const IMPORT_TABLE* t = host.import_table();
  EXPECT_EQ(t->panels.id, 0x0Fu);
  // The addresses are compared, not the contents: the entry has to point at the host's own service
  // table.
  EXPECT_EQ(t->panels.table, host.service_table());
  EXPECT_EQ(t->end.id, 0u);
  EXPECT_EQ(t->end.table, nullptr);
}

TEST_F(GaugeHostTest, HeaderNamesTheGaugeAndItsRoutines) {
  const GAUGEHDR* g = host.gauge();
  EXPECT_EQ(g->gauge_header_version, 610u);
  EXPECT_STREQ(g->gauge_name, "Mirvo_Pellastro_NAV_GPS");
  // The casts to const void* let one list hold the routines whatever their signatures.
  for (const void* routine : {(const void*)g->query_routine, (const void*)g->install_routine,
                              (const void*)g->initialize_routine, (const void*)g->update_routine,
                              (const void*)g->generate_routine, (const void*)g->draw_routine,
                              (const void*)g->kill_routine}) {
    EXPECT_TRUE(host.contains(routine));
  }
  EXPECT_EQ(g->next_word, 0u);
  EXPECT_EQ(g->default_size_mm, 83u);
  for (uint32_t w : g->host_words) EXPECT_EQ(w, 0u);
}

// The chain from the root, with each element's header as loaded.
TEST_F(GaugeHostTest, ElementChainRunsBackgroundSelectorLamp) {
  host.query();
  host.install();
  // A wrong count ends the test here, because the loop and the checks after it use the fixed
  // indexes 0 to 2.
  ASSERT_EQ(host.elements().size(), 3u);
  const struct {
    uint32_t type, resource;
    int32_t x, y;
    uint32_t flags;
    bool has_failures;
    size_t images;
  } expected[] = {
      {0, 0x1000, 0, 0, 0x1, false, 1},
      {4, 0x1500, 10, 3, 0x7, true, 2},
      {0, 0x2000, 131, 12, 0x7, false, 1},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ELEMENT_HEADER* e = element(i);
    EXPECT_EQ(e->element_type, expected[i].type);
    EXPECT_EQ(e->resource_id, expected[i].resource);
    EXPECT_EQ(e->position.x, expected[i].x);
    EXPECT_EQ(e->position.y, expected[i].y);
    // OR rather than a sum, since offsets are signed: -1 + 1 would give 0, while -1 | 1 stays
    // nonzero.
    EXPECT_EQ(e->previous_position.x | e->previous_position.y | e->ofs.x | e->ofs.y, 0);
    EXPECT_EQ(e->gauge_header, host.gauge());
    // The back link is null on the second and third elements too, so the chain can be followed
    // only through next_element.
    EXPECT_EQ(e->previous_element, nullptr);
    EXPECT_EQ(e->image_flags, expected[i].flags);
    EXPECT_EQ(e->failure != nullptr, expected[i].has_failures);
    EXPECT_EQ(e->aux_id | e->reserved, 0u);
    EXPECT_EQ(host.elements()[i].images.size(), expected[i].images);
  }
  EXPECT_EQ(element(2)->next_element, nullptr);

  // Icon 0 is the NAV overlay, icon 1 the GPS one: the next bitmap id.
  EXPECT_EQ(selector().images[0]->resource_id, 0x1500u);
  // The ids go from 0x1500 to 0x1503; the bitmap tests check that 0x1501 and 0x1502 are absent
  // from the module.
  EXPECT_EQ(selector().images[1]->resource_id, 0x1503u);

  // The cast relies on the element header standing at the start of ELEMENT_ICON.
  auto* icon = reinterpret_cast<const ELEMENT_ICON*>(element(1));
  EXPECT_EQ(icon->source_var.id, 0x350u);
  EXPECT_TRUE(host.contains((const void*)icon->source_fn));
  EXPECT_EQ(icon->switch_type, 0u);
  EXPECT_EQ(icon->scale, 0.0);
  EXPECT_EQ(icon->offset, 0.0);
  EXPECT_EQ(icon->picture_count, 2u);

  // One electrical failure that hides the element, then a zero entry: 24
  // bytes of which only the first two words are set.
  uint32_t failures[6];
  std::memcpy(failures, icon->header.failure, sizeof failures);
  EXPECT_EQ(failures[0], 1u);
  EXPECT_EQ(failures[1], 3u);
  for (int w = 2; w < 6; ++w) EXPECT_EQ(failures[w], 0u) << w;
}

TEST_F(GaugeHostTest, MouseListHasOneGroupOfTwoRegions) {
  host.query();
  host.install();
  // Type 1 opens the group, type 3 closes it and type 0 ends the list. Of the two regions between,
  // the first has a routine and no event, the second an event and no routine.
  const struct {
    uint32_t type;
    int32_t x, y, w, h, cursor;
    uint32_t flags, event;
    bool routine;
  } expected[] = {
      {1, 0, 0, 0, 0, -1, 0, 0, false},
      {2, 9, 4, 90, 38, 5, 0x20000000, 0, true},
      {2, 122, 6, 34, 34, 5, 0x20000000, 0x10174, false},
      {3, 0, 0, 0, 0, -1, 0, 0, false},
      {0, 0, 0, 0, 0, -1, 0, 0, false},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const MOUSERECT& r = region(i);
    EXPECT_EQ(r.rect_type, expected[i].type);
    EXPECT_EQ(r.x, expected[i].x);
    EXPECT_EQ(r.y, expected[i].y);
    EXPECT_EQ(r.width, expected[i].w);
    EXPECT_EQ(r.height, expected[i].h);
    EXPECT_EQ(r.cursor, expected[i].cursor);
    EXPECT_EQ(r.help_id, 0u);
    EXPECT_EQ(r.mouse_flags, expected[i].flags);
    EXPECT_EQ(r.event_id, expected[i].event);
    // Only the presence of a routine is compared, as its address is not known beforehand.
    EXPECT_EQ(r.mouse_function != nullptr, expected[i].routine);
    EXPECT_EQ(r.api_data, nullptr);
  }
}

}  // namespace
