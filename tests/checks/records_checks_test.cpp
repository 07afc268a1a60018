// validate's records checks on the real module changed one field at a time,
// as a broken module would hold it: each names the first field that
// differs, with what the module holds and what it must hold.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "checks/contract.h"
#include "checks/records.h"
#include "gauge_host.h"
#include "support/pe_file.h"

namespace {

using test::GaugeHostTest;
using RecordChecks = GaugeHostTest;

// An address as a 4-byte record field holds it, for writing over a pointer field through Poke's
// value.
uint32_t word_of(const void* p) { return uint32_t(uintptr_t(p)); }

// Returns a reference into pe's own list, so a case can edit the resource in place; adding or
// erasing resources may invalidate it. Type 2 is the Windows resource type for bitmaps. A missing
// id throws rather than letting a case change nothing.
panelhost::PeResource& bitmap(panelhost::PeFile& pe, uint32_t id) {
  for (panelhost::PeResource& r : pe.resources)
    if (r.type == 2 && r.id == id) return r;
  throw std::runtime_error("no bitmap " + std::to_string(id));
}

// Copies byte by byte, so `at` needs no alignment, but there is no range check: at + 4 must lie
// within the bytes.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

using Check = std::string (*)(const panelhost::PanelHost&);
// Short names for the tables below. A check returns an empty string when the records are as they
// must be, otherwise the text of the difference.
const Check linkage = panelhost::linkage_difference, header = panelhost::header_difference,
            elements = panelhost::elements_difference, mouse = panelhost::mouse_difference;

// One field of a record, changed.
struct Poke {
  Check check;
  void* field;
  // Bytes to overwrite, at most 8: both `value` and the saved copy in expect_each are that long.
  // With 4, the low half of `value` is written, as the module is little-endian.
  size_t size;
  uint64_t value;       // written over the field
  const char* message;  // the difference reported starts with it
};

// Applies the pokes in turn to the live module and puts each field back, so a poke is judged
// against an otherwise unchanged module.
void expect_each(const panelhost::PanelHost& host, std::initializer_list<Poke> pokes) {
  for (const Poke& p : pokes) {
    SCOPED_TRACE(p.message);
    // The check must pass before the field is touched, or the difference found could be an older
    // one. A failure here returns from this helper only, leaving the remaining pokes untried.
    ASSERT_EQ(p.check(host), "");
    uint8_t saved[8];
    std::memcpy(saved, p.field, p.size);
    std::memcpy(p.field, &p.value, p.size);
    const std::string difference = p.check(host);
    // Restored before the result is judged; `difference` is a string of its own and does not
    // depend on the field any more.
    std::memcpy(p.field, saved, p.size);
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the message. An empty difference, a change that went unnoticed, gives npos and fails too.
    // Messages that end in "0x" stop there because the address that follows depends on where the
    // module was loaded.
    EXPECT_EQ(difference.rfind(p.message, 0), 0u) << difference;
  }
}

// Linkage, the header and the elements as loaded, before the host has
// written its own fields.
TEST_F(RecordChecks, RecordChecksNameTheFirstFieldThatDiffers) {
  GAUGESLINKAGE* l = host.linkage();
  GAUGEHDR* g = host.gauge();
  const std::vector<ELEMENT_HEADER*> chain = panelhost::static_chain(host);
  // Must hold before the chain is indexed below.
  ASSERT_EQ(chain.size(), 3u);
  ELEMENT_HEADER* background = chain[0];
  auto* icon = reinterpret_cast<ELEMENT_ICON*>(chain[1]);
  ELEMENT_HEADER* lamp = chain[2];
  const double one = 1.0;
  uint64_t one_bits;
  // Poke's value is an integer, so the double's bit pattern is copied over; converting 1.0 would
  // write the integer 1 instead.
  std::memcpy(&one_bits, &one, sizeof one_bits);
  // Changing a link can show up at another element: with the background's first next_element
  // pointing to the lamp, the walk meets the lamp second, and its type 0 is reported for element
  // 2, where the icon's 4 belongs. The gauge name moved on by one byte reads without its "M".
  expect_each(
      host,
      {
          {linkage, &l->module_deinit, 4, 0,
           "Linkage's unload entry is null; it must be a routine"},
          {linkage, &l->reserved[1], 4, 5, "Linkage's further word 2 is 0x5; it must be 0x0"},
          {linkage, &l->gauge_table[1], 4, word_of(g), "Linkage's gauge list's second entry is 0x"},
          {linkage, &host.import_table()->end.id, 4, 0x0F,
           "ImportTable's second entry's id is 0xf; it must be 0x0"},
          {header, &g->gauge_name, 4, word_of(g->gauge_name + 1),
           "the gauge header's gauge name is \"irvo_Pellastro_NAV_GPS\"; it must be "
           "\"Mirvo_Pellastro_NAV_GPS\""},
          {header, &g->draw_routine, 4, word_of(g), "the gauge header's draw routine is 0x"},
          {header, &g->kill_routine, 4, 0, "the gauge header's kill routine is null"},
          {header, &g->next_word, 4, 1, "the gauge header's next word is 0x1; it must be 0x0"},
          {header, &g->host_words[15], 4, 2,
           "the gauge header's further word 15 is 0x2; it must be 0x0"},
          {elements, &background->image_flags, 4, 0x3,
           "element 1 (background)'s image flags is 0x3; it must be 0x1"},
          {elements, &background->next_element[0], 4, word_of(lamp),
           "element 2 (selector icon)'s element type is 0; it must be 4"},
          {elements, &icon->header.failure, 4, 0,
           "element 2 (selector icon)'s failure list is null; it must be inside the module"},
          {elements, &icon->source_var.id, 4, 0x351,
           "element 2 (selector icon)'s variable record's id is 0x351; it must be 0x350"},
          {elements, &icon->scale, 8, one_bits,
           "element 2 (selector icon)'s scale is 1; it must be 0"},
          {elements, &icon->picture_count, 4, 3,
           "element 2 (selector icon)'s icon count is 3; it must be 2"},
          {elements, &icon->source_fn, 4, word_of(icon),
           "element 2 (selector icon)'s value callback is 0x"},
          {elements, &lamp->previous_element, 4, word_of(icon),
           "element 3 (lamp)'s previous element is 0x"},
          {elements, &lamp->failure, 4, word_of(icon->header.failure),
           "element 3 (lamp)'s failure list is 0x"},
          {elements, &lamp->next_element, 4, word_of(background->next_element),
           "element 3 (lamp)'s next-element list is 0x"},
      });
}

// The mouse list, which reaches the host at install.
TEST_F(RecordChecks, MouseRecordCheckNamesTheFirstFieldThatDiffers) {
  host.query();
  host.install();
  MOUSERECT* rects = host.mouse_rects();
  // Messages count records from one, so rects[1] is mouse record 2. Giving rects[2] the routine of
  // rects[1] shows that a pointer to a real routine is still refused when it is another record's.
  expect_each(
      host,
      {
          {mouse, &rects[1].mouse_function, 4, 0,
           "mouse record 2's routine is null; it must be a routine"},
          {mouse, &rects[2].mouse_function, 4, word_of((const void*)rects[1].mouse_function),
           "mouse record 3's routine is 0x"},
          {mouse, &rects[1].height, 4, 39, "mouse record 2's box height is 39; it must be 38"},
          {mouse, &rects[3].rect_type, 4, 2, "mouse record 4's type is 2; it must be 3"},
          {mouse, &rects[4].cursor, 4, 5, "mouse record 5's cursor is 5; it must be -1"},
      });
}

// Works on the parsed file, not the loaded module. Offsets into data follow the bitmap header:
// height at 8, bits per pixel at 14, image size at 20, colours used at 32. The 40-byte header and
// 256 palette entries of 4 bytes put the pixels at 1064, so 3220 bytes of image make the 4284
// expected of 0x1500. Palette entry 7's fourth byte is at 40 + 28 + 3 = 71; the padding case
// changes the last byte of row 5, in rows of 20 bytes.
TEST_F(RecordChecks, BitmapsNameTheFirstFieldThatDiffers) {
  const panelhost::PeFile built = panelhost::read_pe_file(test::module_path());
  ASSERT_EQ(panelhost::bitmaps_difference(built), "");
  const struct {
    const char* what;
    void (*change)(panelhost::PeFile&);
    const char* message;
  } cases[] = {
      {"one missing",
       [](panelhost::PeFile& pe) {
         std::erase_if(pe.resources, [](const auto& r) { return r.type == 2 && r.id == 0x2000; });
       },
       "bitmap 0x2000's resource is missing; it must be present"},
      {"one more",
       [](panelhost::PeFile& pe) {
         // An id outside the expected four, with no data: the message is about its presence, not
         // its contents.
         pe.resources.push_back({2, 0x1502, 0x0409, false, {}});
       },
       "the module carries bitmap 0x1502; its bitmaps are 0x1000, 0x1500, 0x1503, 0x2000 and no "
       "other"},
      {"named",
       [](panelhost::PeFile& pe) {
         pe.resources.push_back({2, 0, 0x0409, true, {}});
       },
       "the module carries a bitmap named by a string"},
      {"language", [](panelhost::PeFile& pe) { bitmap(pe, 0x1500).lang = 0x0407; },
       "bitmap 0x1500's language is 0x407; it must be 0x409"},
      {"size", [](panelhost::PeFile& pe) { bitmap(pe, 0x1500).data.pop_back(); },
       "bitmap 0x1500's size is 4283; it must be 4284"},
      {"top-down", [](panelhost::PeFile& pe) { put32(bitmap(pe, 0x1000).data, 8, uint32_t(-40)); },
       "bitmap 0x1000's height is -40; it must be 40"},
      {"depth", [](panelhost::PeFile& pe) { bitmap(pe, 0x1503).data[14] = 4; },
       "bitmap 0x1503's bits per pixel is 4; it must be 8"},
      {"image size", [](panelhost::PeFile& pe) { put32(bitmap(pe, 0x1503).data, 20, 0); },
       "bitmap 0x1503's image size is 0; it must be 3220"},
      {"short palette", [](panelhost::PeFile& pe) { put32(bitmap(pe, 0x2000).data, 32, 16); },
       "bitmap 0x2000's colours used is 16; it must be 256"},
      {"palette byte", [](panelhost::PeFile& pe) { bitmap(pe, 0x1000).data[40 + 4 * 7 + 3] = 1; },
       "bitmap 0x1000's palette entry 7's fourth byte is 1; it must be 0"},
      {"row padding",
       [](panelhost::PeFile& pe) { bitmap(pe, 0x2000).data[1064 + 5 * 20 + 19] = 9; },
       "bitmap 0x2000's row 5's padding byte 1 is 9; it must be 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so a resource erased, added or edited in one is back as built in
    // the next.
    panelhost::PeFile pe = built;
    c.change(pe);
    const std::string difference = panelhost::bitmaps_difference(pe);
    EXPECT_EQ(difference.rfind(c.message, 0), 0u) << difference;
  }
}

}  // namespace
