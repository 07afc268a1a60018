// The built module as a file: what it exports and imports, and how it is
// marked for the loader.
#include <gtest/gtest.h>

#include "core/pe_file.h"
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
