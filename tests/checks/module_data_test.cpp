// Which bits of the module's writable data validate lets change once the
// module is loaded: the host's own fields and the lamp's hidden bit, and
// nothing else, down to the bit.
#include <gtest/gtest.h>

#include <set>

#include "checks/module_data.h"
#include "gauge_host.h"

namespace {

using panelhost::ChangedByte;
using test::GaugeHostTest;
using WritableData = GaugeHostTest;

// Flips chosen bits, one table entry at a time, in the loaded module's memory and compares it with
// a snapshot. A flip inside the mask must go unreported; one outside it must be named by record
// and offset.
TEST_F(WritableData, OnlyTheHostsFieldsAndTheLampBitMayChange) {
  host.start();
  host.frame();
  click_selector();
  std::set<const MODULE_VAR*> vars;
  const MODULE_VAR* lamp_a = nullptr;
  // The variable records are found through the recorded calls, where a variable service has the
  // record's address as its first argument. The set holds an address once however often it was
  // passed, so the count below is of distinct records.
  for (const panelhost::BoundaryCall& c : calls()) {
    if (!panelhost::is_variable_service(c.call)) continue;
    auto* v = reinterpret_cast<const MODULE_VAR*>(uintptr_t(c.args[0]));
    vars.insert(v);
    if (v->id == 0x0A) lamp_a = v;
  }
  ASSERT_EQ(vars.size(), 3u);
  ASSERT_NE(lamp_a, nullptr);
  panelhost::ChangeMask mask = panelhost::allowed_changes(host, vars, host.mouse_rects());
  // Taken after the start, the frame and the click, so what those wrote is already in it and only
  // the flips below can differ.
  std::vector<panelhost::SectionBytes> before = panelhost::snapshot_writable(host);

  auto* background = reinterpret_cast<ELEMENT_STATIC_IMAGE*>(element(0));
  auto* icon = reinterpret_cast<ELEMENT_ICON*>(element(1));
  ELEMENT_HEADER* lamp = element(2);
  GAUGEHDR* gauge = host.gauge();
  auto bytes = [](const void* p, size_t offset = 0) {
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) + offset;
  };
  // Offset and bits pick a place in a little-endian word. The lamp's image_flags start at +48, so
  // byte 3 is +51: 0x40 there is bit 30, which may change, while 0x80 in the same byte is bit 31
  // and must be reported.
  const struct {
    const char* what;
    uint8_t* byte;
    uint8_t bits;
    const char* reported_as;  // nullptr: the change is allowed
  } pokes[] = {
      {"lamp's hidden bit", bytes(&lamp->image_flags, 3), 0x40, nullptr},
      {"the lamp flags' top bit", bytes(&lamp->image_flags, 3), 0x80, "element 3 (lamp) + 51"},
      {"lamp's erase bit", bytes(&lamp->image_flags), 0x02, "element 3 (lamp) + 48"},
      {"background's image set", bytes(&background->image_data, 5), 0xFF, nullptr},
      {"background's flags", bytes(&background->header.image_flags, 3), 0x40,
       "element 1 (background) + 51"},
      {"icon's variable value", bytes(&icon->source_var.var_value), 0x01, nullptr},
      {"icon's variable id", bytes(&icon->source_var.id), 0x01, "element 2 (selector icon) + 60"},
      {"icon's host words", bytes(icon->host_words, 31), 0xFF, nullptr},
      {"icon's count", bytes(&icon->picture_count), 0x01, "element 2 (selector icon) + 112"},
      {"gauge's host words", bytes(gauge->host_words), 0xFF, nullptr},
      {"gauge's default size", bytes(&gauge->default_size_mm), 0x01, "gauge header + 44"},
      {"service pointer", bytes(&host.import_table()->panels.table, 1), 0xFF, nullptr},
      {"ImportTable's end entry", bytes(&host.import_table()->end.id), 0x01, "ImportTable + 8"},
      {"lamp variable's previous value", bytes(&lamp_a->var_old, 7), 0x80, nullptr},
      {"lamp variable's id", bytes(&lamp_a->id), 0x01, "variable record 0xa + 0"},
      {"a region's cursor", bytes(&host.mouse_rects()[1].cursor), 0x01, "mouse list + 64"},
  };
  for (const auto& p : pokes) {
    SCOPED_TRACE(p.what);
    *p.byte ^= p.bits;
    // Compared while the bits are flipped; the same XOR then restores the byte before anything is
    // judged, so a failed case leaves nothing behind for the next.
    std::vector<ChangedByte> changed = panelhost::unexpected_changes(host, before, mask);
    *p.byte ^= p.bits;
    if (!p.reported_as) {
      EXPECT_TRUE(changed.empty()) << changed[0].describe();
      continue;
    }
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].where, p.reported_as);
    EXPECT_EQ(changed[0].rva, uint32_t(uintptr_t(p.byte)) - host.module_handle());
    EXPECT_EQ(changed[0].after, uint8_t(changed[0].before ^ p.bits));
  }
}

}  // namespace
