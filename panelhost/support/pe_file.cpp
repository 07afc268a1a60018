/*
 * Parses the bytes of a 32-bit x86 Windows module into a PeFile without loading it. parse_pe reads
 * the headers and the section table first, because the export, import and resource readers need
 * them to turn relative addresses into file offsets. Those readers go through Reader, which throws
 * a HostError naming the file when data would run past its end. Names are gathered as raw bytes
 * and converted to UTF-8 last, once the code page is known.
 */
#include "pe_file.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "encoding.h"
#include "host_error.h"
#include "numbers.h"
#include "version_block.h"
#include "whole_file.h"

namespace panelhost {
namespace {

constexpr uint16_t MACHINE_I386 = 0x014c;
constexpr uint16_t OPTIONAL_MAGIC_PE32 = 0x10b;
constexpr uint16_t OPTIONAL_MAGIC_PE32_PLUS = 0x20b;

// Indexes into the optional header's directory table, which starts at byte 96 with 8 bytes for
// each entry: RESOURCES is at 96 + 2 * 8 = 112.
enum Directory : uint32_t { EXPORTS = 0, IMPORTS = 1, RESOURCES = 2, RELOCATIONS = 5, TLS = 9 };

// Bounds-checked little-endian reads over the file's bytes.
class Reader {
 public:
  // Keeps references only, so the bytes and the path must outlive the Reader.
  Reader(const std::vector<uint8_t>& bytes, const std::string& path) : bytes_(bytes), path_(path) {}

  uint8_t u8(uint64_t at) const { return bytes_[check(at, 1)]; }
  uint16_t u16(uint64_t at) const {
    size_t i = check(at, 2);
    return uint16_t(bytes_[i] | bytes_[i + 1] << 8);
  }
  uint32_t u32(uint64_t at) const {
    size_t i = check(at, 4);
    return uint32_t(bytes_[i]) | uint32_t(bytes_[i + 1]) << 8 | uint32_t(bytes_[i + 2]) << 16 |
           uint32_t(bytes_[i + 3]) << 24;
  }
  // Throws when no null byte comes within `max` bytes, so a damaged name cannot grow to the size
  // of the file.
  std::string cstring(uint64_t at, size_t max = 512) const {
    std::string s;
    for (size_t n = 0; n < max; ++n) {
      char c = char(u8(at + n));
      if (!c) return s;
      s += c;
    }
    fail("a name runs past " + std::to_string(max) + " bytes");
  }
  std::vector<uint8_t> bytes(uint64_t at, uint32_t size) const {
    size_t i = check(at, size);
    return {bytes_.begin() + long(i), bytes_.begin() + long(i + size)};
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw HostError(path_ + ": malformed module: " + what);
  }
  size_t size() const { return bytes_.size(); }

 private:
  // Comparing `size` with what is left after `at`, rather than adding the two, keeps the sum from
  // wrapping. In a 100-byte file, 4 bytes at 98 fail because only 2 are left.
  size_t check(uint64_t at, uint64_t size) const {
    if (at > bytes_.size() || size > bytes_.size() - at) fail("data runs past the end of the file");
    return size_t(at);
  }
  const std::vector<uint8_t>& bytes_;
  const std::string& path_;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// Maps a relative virtual address to its offset in the file.
uint64_t file_offset(const PeFile& pe, const Reader& in, uint32_t rva) {
  // The headers are mapped at the image's start unmoved, so an address within them is already a
  // file offset.
  if (rva < pe.size_of_headers) return rva;
  for (const PeSection& s : pe.sections) {
    uint32_t extent = std::max(s.virtual_size, s.raw_size);
    if (rva >= s.virtual_address && rva - s.virtual_address < extent) {
      uint32_t within = rva - s.virtual_address;
      // A section can be larger in memory than in the file, and the rest is zero-filled on
      // loading. With raw_size 0x200 at address 0x1000 and raw_offset 0x400, 0x1010 gives 0x410,
      // while 0x1250 has no bytes to read.
      if (within >= s.raw_size) in.fail("address " + hex(rva) + " has no file data");
      return uint64_t(s.raw_offset) + within;
    }
  }
  in.fail("address " + hex(rva) + " lies outside every section");
}

// Unlike file_offset this gives null for an address in no section, instead of throwing. The
// pointer is into pe.sections and holds only while that vector is unchanged.
const PeSection* section_of(const PeFile& pe, uint32_t rva) {
  for (const PeSection& s : pe.sections) {
    if (rva >= s.virtual_address && rva - s.virtual_address < std::max(s.virtual_size, s.raw_size))
      return &s;
  }
  return nullptr;
}

// Lists the exports that have names. Those with an ordinal alone get no entry, though
// export_slot_count includes their slots.
void read_exports(PeFile& pe, const Reader& in, DataDirectory dir) {
  if (!dir.rva) return;
  uint64_t at = file_offset(pe, in, dir.rva);
  if (uint32_t name = in.u32(at + 12); name && section_of(pe, name)) {
    try {
      pe.export_library = in.cstring(file_offset(pe, in, name));
    } catch (const HostError&) {
      // A name that cannot be read is no name; the exports still can be.
    }
  }
  pe.export_ordinal_base = in.u32(at + 16);
  uint32_t function_count = in.u32(at + 20);
  pe.export_slot_count = function_count;
  uint32_t name_count = in.u32(at + 24);
  uint32_t functions = in.u32(at + 28);
  uint32_t names = in.u32(at + 32);
  uint32_t ordinals = in.u32(at + 36);
  // Bounds the loop below, since the count comes straight from the file.
  if (name_count > 65536) in.fail("too many exported names");
  for (uint32_t i = 0; i < name_count; ++i) {
    PeExport e;
    e.name = in.cstring(file_offset(pe, in, in.u32(file_offset(pe, in, names) + 4 * i)));
    // The names and ordinals tables run in parallel: entry i of the second is the slot in the
    // functions table for name i. The slot excludes the ordinal base, so slot 2 with base 1 is
    // ordinal 3.
    uint16_t index = in.u16(file_offset(pe, in, ordinals) + 2 * i);
    if (index >= function_count) in.fail("export " + e.name + " has no address");
    e.rva = in.u32(file_offset(pe, in, functions) + 4 * index);
    e.ordinal = pe.export_ordinal_base + index;
    const PeSection* s = section_of(pe, e.rva);
    // An export counts as data when its address lies in a section that is not executable.
    e.is_data = s && !s->executable();
    pe.exports.push_back(e);
  }
}

void read_imports(PeFile& pe, const Reader& in, DataDirectory dir) {
  if (!dir.rva) return;
  // Libraries may share one list of names; each name still costs the file
  // four bytes, so a sound file holds no more names than that allows.
  size_t total = 0;
  // Descriptors are 20 bytes each, and the list ends at one with neither name nor thunks; the
  // directory's size is not consulted.
  for (uint64_t at = file_offset(pe, in, dir.rva);; at += 20) {
    uint32_t lookup = in.u32(at);
    uint32_t name = in.u32(at + 12);
    uint32_t thunks = in.u32(at + 16);
    if (!name && !thunks) break;
    if (pe.imports.size() > 1024) in.fail("too many imported libraries");
    PeImport imp;
    imp.dll = in.cstring(file_offset(pe, in, name));
    // Some modules have no lookup table; in the file, the thunk table holds the same entries until
    // the loader overwrites them in memory.
    uint64_t entry = file_offset(pe, in, lookup ? lookup : thunks);
    for (int n = 0;; ++n, entry += 4) {
      uint32_t v = in.u32(entry);
      if (!v) break;
      if (n > 65536 || ++total > in.size() / 4) in.fail("too many imported functions");
      // The high bit marks an import by ordinal: 0x80000005 becomes "#5", the form minimal_dll
      // takes.
      if (v & 0x80000000u) {
        std::string ordinal = std::to_string(v & 0xFFFF);
        ordinal.insert(ordinal.begin(), '#');
        imp.functions.push_back(ordinal);
      } else {
        // A two-byte hint stands before the name, hence the 2.
        imp.functions.push_back(in.cstring(file_offset(pe, in, v) + 2));
      }
    }
    pe.imports.push_back(imp);
  }
}

// The resource tree has three levels: type, id, language.
void read_resources(PeFile& pe, const Reader& in, DataDirectory dir) {
  if (!dir.rva) return;
  uint64_t base = file_offset(pe, in, dir.rva);
  // Tables may be shared between branches of the tree, so a small file can
  // describe resources without end; those of a sound one share no bytes.
  uint64_t total = 0;
  auto entries = [&](uint64_t table, auto&& visit) {
    // A table's 16-byte header ends in two counts, named entries and then numbered ones; both
    // kinds follow as one run of 8-byte entries.
    uint32_t count = uint32_t(in.u16(table + 12)) + in.u16(table + 14);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t entry = table + 16 + 8ull * i;
      visit(in.u32(entry), in.u32(entry + 4));
    }
  };
  auto subtable = [&](uint32_t offset) {
    // The high bit says the offset leads to another table rather than to data. Offsets in the tree
    // count from the start of the resource directory.
    if (!(offset & 0x80000000u)) in.fail("resource tree is not three levels deep");
    return base + (offset & 0x7FFFFFFFu);
  };
  entries(base, [&](uint32_t type, uint32_t type_off) {
    entries(subtable(type_off), [&](uint32_t id, uint32_t id_off) {
      entries(subtable(id_off), [&](uint32_t lang, uint32_t data_off) {
        if (data_off & 0x80000000u) in.fail("resource tree is deeper than three levels");
        uint64_t leaf = base + data_off;
        PeResource r;
        r.type = type;
        r.id = id & 0x7FFFFFFFu;
        // With its high bit set, a type or id is the offset of a name string and no number, so
        // lookups by number must pass over the entry.
        r.named = (type & 0x80000000u) || (id & 0x80000000u);
        r.lang = lang;
        uint32_t size = in.u32(leaf + 4);
        // Added up before the copy, so the limit stops the work before the memory is taken.
        total += size;
        if (total > in.size()) in.fail("the resources hold more bytes than the file");
        // The leaf gives its data as a relative address, unlike the offsets in the tree, so it
        // goes through file_offset.
        r.data = in.bytes(file_offset(pe, in, in.u32(leaf)), size);
        pe.resources.push_back(std::move(r));
      });
    });
  });
}

}  // namespace

std::string PeFile::text(std::string_view bytes) const {
  return utf8_from_code_page(bytes, code_page);
}

// Where several languages hold the same id, the first in the file's order is returned. The pointer
// is into `resources`.
const PeResource* PeFile::find_resource(uint32_t type, uint32_t id) const {
  for (const PeResource& r : resources) {
    if (!r.named && r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

const PeExport* PeFile::find_export(const std::string& name) const {
  for (const PeExport& e : exports) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::vector<uint32_t> PeFile::resource_ids(uint32_t type) const {
  // The set drops the repeats that several languages of one id would give, and leaves the ids in
  // ascending order.
  std::set<uint32_t> ids;
  for (const PeResource& r : resources) {
    if (!r.named && r.type == type) ids.insert(r.id);
  }
  return {ids.begin(), ids.end()};
}

PeFile parse_pe(const std::vector<uint8_t>& bytes, const std::string& path) {
  Reader in(bytes, path);
  // The 64 bytes cover the field at 0x3C read next, and keep the subtraction of 4 below from
  // wrapping.
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z')
    throw HostError(path + ": not a Windows module (no MZ header)");
  uint32_t pe_at = in.u32(0x3C);
  if (pe_at > bytes.size() - 4 || std::memcmp(&bytes[pe_at], "PE\0\0", 4) != 0)
    throw HostError(path + ": not a Windows module (no PE signature)");

  PeFile pe;
  pe.file_size = bytes.size();
  uint64_t coff = pe_at + 4;
  pe.machine = in.u16(coff);
  uint16_t magic = in.u16(coff + 20);
  // This must come before the reads below: the 64-bit optional header places several fields at
  // other offsets.
  if (pe.machine != MACHINE_I386 || magic == OPTIONAL_MAGIC_PE32_PLUS)
    throw HostError(path + ": a 64-bit or non-x86 module (machine 0x" + [&] {
      char b[8];
      snprintf(b, sizeof b, "%04x", pe.machine);
      return std::string(b);
    }() + "); the panel system loads 32-bit x86 modules only");
  if (magic != OPTIONAL_MAGIC_PE32) in.fail("unknown optional header");
  uint16_t section_count = in.u16(coff + 2);
  uint16_t optional_size = in.u16(coff + 16);
  pe.characteristics = in.u16(coff + 18);

  uint64_t opt = coff + 20;
  pe.entry_rva = in.u32(opt + 16);
  pe.image_base = in.u32(opt + 28);
  pe.file_alignment = in.u32(opt + 36);
  pe.size_of_image = in.u32(opt + 56);
  pe.size_of_headers = in.u32(opt + 60);
  pe.dll_characteristics = in.u16(opt + 70);
  uint32_t directory_count = in.u32(opt + 92);
  // A directory that is missing or lies beyond the optional header comes back as zeros, which the
  // readers take as nothing to read.
  auto directory = [&](uint32_t index) {
    DataDirectory d;
    if (index < directory_count && 96 + 8 * index + 8 <= optional_size) {
      d.rva = in.u32(opt + 96 + 8 * index);
      d.size = in.u32(opt + 100 + 8 * index);
    }
    return d;
  };

  uint64_t table = opt + optional_size;
  for (uint16_t i = 0; i < section_count; ++i) {
    uint64_t at = table + 40ull * i;
    PeSection s;
    // An 8-character section name fills its field with no null after it, so the count ends the
    // loop too.
    for (int c = 0; c < 8 && in.u8(at + c); ++c) s.name += char(in.u8(at + c));
    s.virtual_size = in.u32(at + 8);
    s.virtual_address = in.u32(at + 12);
    s.raw_size = in.u32(at + 16);
    s.raw_offset = in.u32(at + 20);
    s.characteristics = in.u32(at + 36);
    // A section with no stored bytes, such as uninitialised data, may have any raw offset.
    if (s.raw_size && (s.raw_offset > bytes.size() || s.raw_size > bytes.size() - s.raw_offset))
      in.fail("section " + s.name + " runs past the end of the file");
    pe.sections.push_back(s);
  }

  pe.has_tls = directory(TLS).rva != 0;
  pe.has_relocations = directory(RELOCATIONS).rva != 0 && directory(RELOCATIONS).size != 0;
  read_exports(pe, in, directory(EXPORTS));
  read_imports(pe, in, directory(IMPORTS));
  read_resources(pe, in, directory(RESOURCES));
  // Names enter the host as UTF-8, read in the module's code page.
  pe.code_page = module_code_page(pe);
  // Each name is converted once only: a second pass would read UTF-8 as code page bytes and garble
  // names outside ASCII.
  for (PeSection& s : pe.sections) s.name = pe.text(s.name);
  for (PeExport& e : pe.exports) e.name = pe.text(e.name);
  for (PeImport& i : pe.imports) {
    i.dll = pe.text(i.dll);
    for (std::string& f : i.functions) f = pe.text(f);
  }
  return pe;
}

// Read shared as the system's loader shares it, so a file another holder
// will delete when it closes (serve's private copies) can still be read.
PeFile read_pe_file(const std::string& path) {
  const std::string bytes = read_whole(path);
  return parse_pe(std::vector<uint8_t>(bytes.begin(), bytes.end()), path);
}

std::vector<PeImport> system_imports(const PeFile& pe) {
  std::vector<PeImport> found;
  for (const PeImport& i : pe.imports) {
    // Keeps libraries imported by bare name; one whose name holds a folder or a drive is left out.
    if (!i.dll.empty() && i.dll.find_first_of("/\\:") == std::string::npos) found.push_back(i);
  }
  return found;
}

}  // namespace panelhost
