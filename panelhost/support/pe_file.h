// A reader for 32-bit Windows PE files, enough to judge a gauge module
// before it is loaded and to describe it afterwards: headers, sections,
// exports, imports and resources. It reads the file only; nothing runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace panelhost {

struct PeSection {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;

  bool executable() const { return characteristics & 0x20000000; }
  bool writable() const { return characteristics & 0x80000000; }
};

struct PeExport {
  std::string name;
  uint32_t rva = 0;
  uint32_t ordinal = 0;  // the table's ordinal base plus the export's slot
  bool is_data = false;  // points into a section that is not executable
};

struct PeImport {
  std::string dll;
  std::vector<std::string> functions;  // by name; "#N" for an ordinal
};

struct PeResource {
  uint32_t type = 0;
  uint32_t id = 0;
  uint32_t lang = 0;
  bool named = false;  // named by a string rather than a number
  std::vector<uint8_t> data;
};

struct PeFile {
  uint64_t file_size = 0;
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t dll_characteristics = 0;
  uint32_t image_base = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t file_alignment = 0;
  uint32_t entry_rva = 0;
  std::vector<PeSection> sections;
  std::vector<PeExport> exports;
  std::string export_library;  // the library's own name in its export table; "" when none
  uint32_t export_ordinal_base = 0;
  uint32_t export_slot_count = 0;  // address slots, named or not, holes included
  std::vector<PeImport> imports;
  std::vector<PeResource> resources;
  bool has_tls = false;
  bool has_relocations = false;
  // What the module's narrow text is in (module_code_page,
  // version_block.h). The names above are UTF-8 already.
  uint32_t code_page = 0;

  // The module's own bytes of text (a gauge's name, a sound's), as UTF-8.
  std::string text(std::string_view bytes) const;

  bool is_dll() const { return characteristics & 0x2000; }
  bool aslr() const { return dll_characteristics & 0x0040; }
  bool nx() const { return dll_characteristics & 0x0100; }
  bool no_seh() const { return dll_characteristics & 0x0400; }

  const PeResource* find_resource(uint32_t type, uint32_t id) const;
  const PeExport* find_export(const std::string& name) const;
  // Ids of the numbered resources of one type, ascending.
  std::vector<uint32_t> resource_ids(uint32_t type) const;
};

// Reads and checks a 32-bit PE file; throws HostError with one line saying
// what is wrong (missing, not a PE, 64-bit, truncated).
PeFile read_pe_file(const std::string& path);

// The imports naming a library by its bare name, which the system looks for
// in its own folder: those the host loads before the module, and the ones a
// reference module is given. A name with a path is the module's own.
std::vector<PeImport> system_imports(const PeFile& pe);
PeFile parse_pe(const std::vector<uint8_t>& bytes, const std::string& path);

}  // namespace panelhost
