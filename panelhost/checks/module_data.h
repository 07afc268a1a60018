// The loaded module's writable data, byte for byte, and which of its bits
// may change once it is loaded: the fields of its records the host owns,
// and the lamp's hidden bit, which the gauge itself sets and clears.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/panel_host.h"

namespace panelhost {

// One writable section as it stood when the snapshot was taken.
struct SectionBytes {
  std::string section;
  uint32_t rva = 0;
  std::vector<uint8_t> bytes;
};

// Every writable section of the loaded module, .bss-like parts included.
std::vector<SectionBytes> snapshot_writable(const PanelHost& host);

class ChangeMask {
 public:
  // Lets the bits `bits` of each byte in [p, p + size) change.
  void allow(const void* p, size_t size, uint8_t bits = 0xFF);
  uint8_t allowed(uint32_t address) const;

  // Names a record, so a changed byte is reported as "gauge header + 44".
  void name(const void* p, size_t size, const std::string& what);
  std::string where(uint32_t address) const;
  // Lets every byte that lies in no named record change: the module's own
  // data, which is no record the host reads.
  void allow_outside_records() { outside_records_ = true; }

 private:
  std::map<uint32_t, uint8_t> bits_;  // by address
  struct Named {
    uint32_t size;
    std::string what;
  };
  std::map<uint32_t, Named> names_;  // by start address
  bool outside_records_ = false;
};

// The bits the host and the gauge may change: the gauge header's host
// words, each static image's image set, the icon's own variable record (but
// its id) and host words, every variable record the gauge has handed to
// the variable services (but its id), the service pointer of ImportTable's
// panel entry, and bit 0x40000000 of the lamp's image flags.
//
// By the panel system's rules (`panel_rules`), which hold every gauge, the
// hidden bit of every element may change, and so may every byte of the
// module's own data outside the records the host reads.
ChangeMask allowed_changes(const PanelHost& host, const std::set<const MODULE_VAR*>& vars,
                           const MOUSERECT* rects = nullptr, bool panel_rules = false);

struct ChangedByte {
  std::string section;
  uint32_t offset = 0;  // from the section's start
  uint32_t rva = 0;
  uint8_t before = 0;
  uint8_t after = 0;
  std::string where;  // the record it lies in, if any

  std::string describe() const;
};

// The bytes that changed since `before` in bits the mask does not allow.
std::vector<ChangedByte> unexpected_changes(const PanelHost& host,
                                            const std::vector<SectionBytes>& before,
                                            const ChangeMask& mask);

}  // namespace panelhost
