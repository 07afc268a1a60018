// Text as the host turns it into UTF-8: a module's bytes in its code page,
// the code page a module names in its version block, and the last guard
// every writer has, which leaves UTF-8 alone and replaces what is not.
#include "support/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "support/pe_file.h"
#include "support/version_block.h"

namespace {

using namespace panelhost;

TEST(Encoding, ModuleTextBecomesUtf8) {
  const struct {
    const char* what;
    std::string bytes;
    uint32_t code_page;
    std::string utf8;
  } cases[] = {
      {"ASCII, whatever the code page", "sound\\click.wav", 932, "sound\\click.wav"},
      {"code page 1252", "caf\xE9 \xA9 \x80", 1252, "caf\xC3\xA9 \xC2\xA9 \xE2\x82\xAC"},
      {"code page 1251", "\xCF\xF0\xE8\xE1\xEE\xF0", 1251,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80"},                    // "Прибор"
      {"code page 932", "\x8C\x76\x8A\xED", 932, "\xE8\xA8\x88\xE5\x99\xA8"},  // "計器"
      {"UTF-8 named as the code page", "\xCE\xA9mega", 65001, "\xCE\xA9mega"},
      {"a byte UTF-8 does not allow, in UTF-8", "a\xFF", 65001, "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = utf8_from_code_page(c.bytes, c.code_page);
    EXPECT_EQ(out, c.utf8);
    EXPECT_TRUE(valid_utf8(out));
  }
  // UTF-16 is no code page narrow text is in: such a module's text is read
  // in the system's ANSI code page.
  EXPECT_FALSE(narrow_code_page(1200));
  EXPECT_TRUE(narrow_code_page(1252));
  EXPECT_EQ(utf8_from_code_page("caf\xE9", 1200), utf8_from_code_page("caf\xE9", ansi_code_page()));
}

TEST(Encoding, WideAndBack) {
  const std::string names[] = {"\xCE\xA9mega.gau", "\xE8\xA8\x88\xE5\x99\xA8/a.gau", "plain.gau",
                               "\xF0\x9F\x9B\xA9.gau"};  // Ωmega, 計器, an emoji beyond 16 bits
  for (const std::string& n : names) EXPECT_EQ(utf8(wide(n)), n);
  EXPECT_EQ(utf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");  // a lone surrogate
}

TEST(Encoding, TheLastGuardReplacesOnlyWhatIsNoUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xC2\xA9 2026", "\xC2\xA9 2026"},
      {"\xA9 2026", "\xEF\xBF\xBD 2026"},                        // a 1252 byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8_text(c.in), c.out);
    EXPECT_TRUE(valid_utf8(c.out));
  }
}

TEST(Encoding, TheModuleCodePageIsItsVersionBlocks) {
  PeFile text = read_pe_file(FIXTURE_DIR "/text_gauge.gau");
  EXPECT_EQ(text.code_page, 1252u);
  VersionBlock v = read_version_block(text);
  ASSERT_EQ(v.tables.size(), 1u);
  EXPECT_EQ(v.tables[0].code_page, 1252);
  bool found = false;
  for (const auto& [key, value] : v.tables[0].strings) {
    if (key == "LegalCopyright") {
      EXPECT_EQ(value, "\xC2\xA9 2026 Jauges Lef\xC3\xA8vre");
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // A module whose block names UTF-16 (040904b0) is read in the ANSI code
  // page; one without a block too.
  EXPECT_EQ(read_pe_file(FIXTURE_DIR "/diff_export_ordinal.gau").code_page, ansi_code_page());
  EXPECT_EQ(read_pe_file(FIXTURE_DIR "/no_exports.gau").code_page, ansi_code_page());
}

}  // namespace
