// The built module as a file: what it exports and imports, and how it is
// marked for the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "checks/check.h"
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

// Our gauge's own size budget (bench holds any module to its own floor).
TEST(ModuleFile, IsAtMost24KiB) { EXPECT_LE(module().file_size, 24u * 1024); }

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

// validate's binary checks on the module's own file with one field of its
// headers changed, each a near miss of what it must be: a single flag bit,
// the ordinal base one below, one export moved into the code.
class BinaryChecks : public testing::Test {
 protected:
  // Little-endian words of the file; `at` is always well inside it.
  static uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b.at(at), 4);
    return v;
  }
  static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(&b.at(at), &v, 4);
  }
  // The file offset of an address in the image.
  static size_t offset_of(uint32_t rva) {
    for (const panelhost::PeSection& s : module().sections) {
      if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size)
        return rva - s.virtual_address + s.raw_offset;
    }
    throw std::runtime_error("rva " + std::to_string(rva) + " is in no section");
  }
  // What `check` says of the module with `change` made to a copy of it.
  static panelhost::CheckOutcome judge(const char* check,
                                       void (*change)(std::vector<uint8_t>& file)) {
    std::ifstream in(test::module_path(), std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    change(file);
    const std::string path = std::string("binary_check_") + check + ".gau";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    for (const panelhost::ValidateCheck& c : panelhost::binary_checks()) {
      if (c.name == std::string(check)) {
        panelhost::CheckOutcome r = c.run(path, {});
        std::remove(path.c_str());
        return r;
      }
    }
    throw std::runtime_error(std::string("no check ") + check);
  }
  static size_t pe(const std::vector<uint8_t>& b) { return u32(b, 0x3C); }
  static size_t optional_header(const std::vector<uint8_t>& b) { return pe(b) + 24; }
  static size_t directory(const std::vector<uint8_t>& b, int n) {
    return optional_header(b) + 96 + 8 * size_t(n);
  }
  static size_t section_header(const std::vector<uint8_t>& b, const char* name) {
    const size_t first = optional_header(b) + (b.at(pe(b) + 20) | b.at(pe(b) + 21) << 8);
    for (size_t i = 0; i < module().sections.size(); ++i) {
      if (module().sections[i].name == name) return first + 40 * i;
    }
    throw std::runtime_error(std::string("no section ") + name);
  }
  static void clear_dll_flag(std::vector<uint8_t>& b, uint16_t bit) {
    b.at(optional_header(b) + 70) &= uint8_t(~bit);
    b.at(optional_header(b) + 71) &= uint8_t(~(bit >> 8));
  }
};

TEST_F(BinaryChecks, EachFailsOnOneFieldOfTheFile) {
  const struct {
    const char* check;
    void (*change)(std::vector<uint8_t>&);
    const char* detail;  // the failure's text begins with it
  } cases[] = {
      {"binary.flags", [](std::vector<uint8_t>& b) { clear_dll_flag(b, 0x0400); },
       "not marked no SEH"},
      {"binary.flags", [](std::vector<uint8_t>& b) { clear_dll_flag(b, 0x0100); },
       "not marked NX compatible"},
      {"binary.flags", [](std::vector<uint8_t>& b) { clear_dll_flag(b, 0x0040); },
       "not marked ASLR (dynamic base)"},
      {"binary.flags", [](std::vector<uint8_t>& b) { b.at(pe(b) + 22) |= 0x01; },
       "not marked relocatable"},
      {"binary.flags", [](std::vector<uint8_t>& b) { put32(b, directory(b, 5) + 4, 0); },
       "not marked relocatable"},
      {"binary.tls",
       [](std::vector<uint8_t>& b) { put32(b, directory(b, 9), u32(b, directory(b, 0))); },
       "has a TLS directory"},
      {"binary.sections",
       [](std::vector<uint8_t>& b) { b.at(section_header(b, ".text") + 39) |= 0x80; },
       "section .text is both writable and executable"},
      {"binary.exports",
       [](std::vector<uint8_t>& b) {
         put32(b, offset_of(u32(b, directory(b, 0))) + 16, 0);  // the ordinal base
       },
       "its ordinals start at 0; they must start at 1"},
      {"binary.exports",
       [](std::vector<uint8_t>& b) {
         const size_t table = offset_of(u32(b, offset_of(u32(b, directory(b, 0))) + 28));
         const panelhost::PeExport* linkage = module().find_export("Linkage");
         put32(b, table + 4 * (linkage->ordinal - module().export_ordinal_base),
               module().entry_rva);
       },
       "Linkage is exported as code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    panelhost::CheckOutcome unchanged = judge(c.check, [](std::vector<uint8_t>&) {});
    ASSERT_TRUE(unchanged.passed) << unchanged.detail;
    panelhost::CheckOutcome r = judge(c.check, c.change);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.detail.rfind(c.detail, 0), 0u) << r.detail;
  }
}

}  // namespace
