// The built module as a file: what it exports and imports, and how it is
// marked for the loader.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/pe_file.h"
#include "test_support.h"

namespace {

const panelhost::PeFile& module() {
  static const panelhost::PeFile pe = panelhost::read_pe_file(test::module_path());
  return pe;
}

TEST(ModuleFile, ExportsExactlyLinkageAndImportTableAsData) {
  ASSERT_EQ(module().exports.size(), 2u);
  for (const char* name : {"Linkage", "ImportTable"}) {
    const panelhost::PeExport* e = module().find_export(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(e->is_data) << name;
  }
}

// The export table has a slot for each export and no other: ordinals 1 and
// 2. (Some linkers start at ordinal 0 and leave that slot empty.)
TEST(ModuleFile, ExportOrdinalsRunFromOneWithoutHoles) {
  EXPECT_EQ(module().export_ordinal_base, 1u);
  EXPECT_EQ(module().export_slot_count, 2u);
  std::vector<uint32_t> ordinals;
  for (const panelhost::PeExport& e : module().exports) ordinals.push_back(e.ordinal);
  std::sort(ordinals.begin(), ordinals.end());
  EXPECT_EQ(ordinals, std::vector<uint32_t>({1, 2}));
}

TEST(ModuleFile, ImportsOnlyPlaySoundA) {
  ASSERT_EQ(module().imports.size(), 1u);
  EXPECT_STRCASEEQ(module().imports[0].dll.c_str(), "WINMM.dll");
  EXPECT_EQ(module().imports[0].functions, std::vector<std::string>({"PlaySoundA"}));
}

TEST(ModuleFile, IsARelocatableHardened32BitLibraryWithoutTls) {
  const panelhost::PeFile& pe = module();
  EXPECT_EQ(pe.machine, 0x14c);
  EXPECT_TRUE(pe.is_dll());
  EXPECT_TRUE(pe.has_relocations);
  EXPECT_TRUE(pe.aslr());
  EXPECT_TRUE(pe.nx());
  EXPECT_TRUE(pe.no_seh());
  EXPECT_FALSE(pe.has_tls);
  for (const panelhost::PeSection& s : pe.sections) {
    EXPECT_FALSE(s.writable() && s.executable()) << s.name;
  }
}

}  // namespace
