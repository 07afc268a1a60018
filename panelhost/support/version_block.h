// A module's version block, read by the system's own version API: its
// fixed part, and each string table with its strings as UTF-8 (the block
// holds them as UTF-16, which the wide API hands over whole).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_file.h"

namespace panelhost {

struct VersionFixed {
  uint32_t file_ms = 0, file_ls = 0, product_ms = 0, product_ls = 0;
  uint32_t flags = 0, flags_mask = 0, os = 0, file_type = 0;
};

struct VersionTable {
  uint16_t language = 0, code_page = 0;                      // its Translation pair
  std::vector<std::pair<std::string, std::string>> strings;  // key, value, the keys read in order
};

struct VersionBlock {
  bool present = false;
  std::optional<VersionFixed> fixed;  // unset: the fixed part cannot be read
  std::vector<VersionTable> tables;   // one per Translation pair
};

// The keys a string table is read for, in the order they are reported.
extern const char* const VERSION_KEYS[12];

VersionBlock read_version_block(const PeFile& pe);

// The code page the module's own narrow text (its gauge names, the sound
// names it hands over) is read in: the first Translation pair's, where that
// is a narrow code page the system knows; else the system's ANSI code page.
uint32_t module_code_page(const PeFile& pe);

}  // namespace panelhost
