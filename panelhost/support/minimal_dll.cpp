#include "minimal_dll.h"

#include <windows.h>

#include <cstring>

#include "encoding.h"
#include "host_error.h"
#include "whole_file.h"

namespace panelhost {
namespace {

uint32_t round_up(uint32_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  put16(f, at, uint16_t(v));
  put16(f, at + 2, uint16_t(v >> 16));
}

}  // namespace

std::vector<uint8_t> minimal_dll(const std::vector<PeImport>& imports) {
  constexpr uint32_t SECTION_RVA = 0x1000;
  // The section: the entry routine, the relocation block, then the imports.
  std::vector<uint8_t> s(0x20, 0);
  const uint8_t entry[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};  // mov eax, 1; ret 12
  memcpy(&s[0], entry, sizeof entry);
  put32(s, 0x10, SECTION_RVA);  // one relocation block for the section's page ...
  put32(s, 0x14, 12);           // ... holding two padding entries
  uint32_t import_rva = 0, import_size = 0;
  if (!imports.empty()) {
    const size_t descriptors = s.size();
    import_size = uint32_t(20 * (imports.size() + 1));
    s.resize(descriptors + import_size, 0);
    auto append = [&](const void* data, size_t size, size_t align) {
      s.resize(round_up(uint32_t(s.size()), uint32_t(align)), 0);
      size_t at = s.size();
      s.resize(at + size, 0);
      if (data) memcpy(&s[at], data, size);
      return at;
    };
    for (size_t d = 0; d < imports.size(); ++d) {
      const PeImport& dll = imports[d];
      size_t count = dll.functions.size() + 1;
      size_t lookup = append(nullptr, 4 * count, 4);
      size_t addresses = append(nullptr, 4 * count, 4);
      size_t name = append(dll.dll.c_str(), dll.dll.size() + 1, 1);
      for (size_t i = 0; i < dll.functions.size(); ++i) {
        const std::string& fn = dll.functions[i];
        uint32_t thunk;
        if (!fn.empty() && fn[0] == '#') {
          thunk = 0x80000000u | uint32_t(strtoul(fn.c_str() + 1, nullptr, 10) & 0xFFFF);
        } else {
          std::vector<uint8_t> hint_name(2 + fn.size() + 1, 0);
          memcpy(&hint_name[2], fn.data(), fn.size());
          thunk = SECTION_RVA + uint32_t(append(hint_name.data(), hint_name.size(), 2));
        }
        put32(s, lookup + 4 * i, thunk);
        put32(s, addresses + 4 * i, thunk);
      }
      size_t at = descriptors + 20 * d;
      put32(s, at, SECTION_RVA + uint32_t(lookup));
      put32(s, at + 12, SECTION_RVA + uint32_t(name));
      put32(s, at + 16, SECTION_RVA + uint32_t(addresses));
    }
    import_rva = SECTION_RVA + uint32_t(descriptors);
  }
  const uint32_t virtual_size = uint32_t(s.size());
  const uint32_t raw_size = round_up(virtual_size, 0x200);

  std::vector<uint8_t> f(0x200 + raw_size, 0);
  put16(f, 0, 0x5A4D);  // "MZ"
  put32(f, 0x3C, 0x40);
  put32(f, 0x40, 0x00004550);  // "PE\0\0"
  const size_t coff = 0x44, opt = coff + 20;
  put16(f, coff, 0x14C);                                             // i386
  put16(f, coff + 2, 1);                                             // one section
  put16(f, coff + 16, 0xE0);                                         // optional header size
  put16(f, coff + 18, 0x2102);                                       // executable, 32-bit, DLL
  put16(f, opt, 0x10B);                                              // PE32
  put32(f, opt + 4, raw_size);                                       // size of code
  put32(f, opt + 16, SECTION_RVA);                                   // entry point
  put32(f, opt + 20, SECTION_RVA);                                   // base of code
  put32(f, opt + 28, 0x10000000);                                    // image base
  put32(f, opt + 32, 0x1000);                                        // section alignment
  put32(f, opt + 36, 0x200);                                         // file alignment
  put16(f, opt + 40, 4);                                             // OS version 4.0
  put16(f, opt + 48, 4);                                             // subsystem version 4.0
  put32(f, opt + 56, SECTION_RVA + round_up(virtual_size, 0x1000));  // size of image
  put32(f, opt + 60, 0x200);                                         // size of headers
  put16(f, opt + 68, 3);                                             // console subsystem
  put16(f, opt + 70, 0x0540);                                        // dynamic base, NX, no SEH
  put32(f, opt + 72, 0x100000);
  put32(f, opt + 76, 0x1000);
  put32(f, opt + 80, 0x100000);
  put32(f, opt + 84, 0x1000);
  put32(f, opt + 92, 16);  // data directories
  put32(f, opt + 96 + 1 * 8, import_rva);
  put32(f, opt + 96 + 1 * 8 + 4, import_size);
  put32(f, opt + 96 + 5 * 8, SECTION_RVA + 0x10);  // base relocations
  put32(f, opt + 96 + 5 * 8 + 4, 12);
  const size_t section = opt + 0xE0;
  memcpy(&f[section], ".text", 5);
  put32(f, section + 8, virtual_size);
  put32(f, section + 12, SECTION_RVA);
  put32(f, section + 16, raw_size);
  put32(f, section + 20, 0x200);  // raw offset
  // Code, execute, read; and write where the loader fills in the imports.
  put32(f, section + 36, imports.empty() ? 0x60000020 : 0xE0000020);
  memcpy(&f[0x200], s.data(), s.size());
  return f;
}

MinimalDll::MinimalDll(const std::string& tag, const std::vector<PeImport>& imports) {
  std::string path =
      temp_path("panelhost-" + tag + "-" + std::to_string(GetCurrentProcessId()) + ".dll");
  std::vector<uint8_t> bytes = minimal_dll(imports);
  write_file_atomically(path, std::string(bytes.begin(), bytes.end()), "reference module");
  // Held for deletion from here on, so a process ended in the middle of a
  // measurement (by the watchdog, for one) leaves no file behind.
  file_ = std::make_unique<DeletedOnClose>(path);
  if (file_->error())
    throw CommandError("cannot hold " + path + " (error " + std::to_string(file_->error()) + ")");
}

MinimalDll::~MinimalDll() = default;

}  // namespace panelhost
