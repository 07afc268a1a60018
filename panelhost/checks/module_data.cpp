/*
 * Copies a loaded module's writable sections and later compares the live memory with that copy,
 * bit by bit. One function takes the snapshot, another builds a mask of the bits that may change,
 * and the last lists every byte that differs in a bit the mask withholds. The snapshot stores
 * addresses relative to the module, the mask absolute ones, and the comparison joins them through
 * the module handle. So the module must stay loaded at the same base from the building of the mask
 * to the comparison.
 */
#include "module_data.h"

#include <cstdio>
#include <cstring>

#include "contract.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

uint32_t address_of(const void* p) { return uint32_t(uintptr_t(p)); }

uint32_t mapped_size(const PeSection& s) { return s.virtual_size ? s.virtual_size : s.raw_size; }

}  // namespace

std::vector<SectionBytes> snapshot_writable(const PanelHost& host) {
  std::vector<SectionBytes> out;
  const auto* base = reinterpret_cast<const uint8_t*>(uintptr_t(host.module_handle()));
  for (const PeSection& s : host.pe().sections) {
    if (!s.writable() || !mapped_size(s)) continue;
    const uint8_t* at = base + s.virtual_address;
    // The bytes come from mapped memory, not from the file, so a section larger in memory than on
    // disk is copied whole, with the part the loader filled with zeros.
    out.push_back({s.name, s.virtual_address, std::vector<uint8_t>(at, at + mapped_size(s))});
  }
  return out;
}

void ChangeMask::allow(const void* p, size_t size, uint8_t bits) {
  // Bits are added by OR, so calls that overlap can only widen what is allowed: 0x40 and then 0x01
  // on one byte leave 0x41.
  for (size_t i = 0; i < size; ++i) bits_[address_of(p) + uint32_t(i)] |= bits;
}

uint8_t ChangeMask::allowed(uint32_t address) const {
  // With this rule on, naming a record tightens the mask: a byte in no named record is wholly
  // free, while one inside a record gets just the bits granted to it.
  if (outside_records_ && where(address).empty()) return 0xFF;
  auto it = bits_.find(address);
  return it == bits_.end() ? 0 : it->second;
}

void ChangeMask::name(const void* p, size_t size, const std::string& what) {
  names_[address_of(p)] = {uint32_t(size), what};
}

std::string ChangeMask::where(uint32_t address) const {
  // upper_bound gives the first record starting beyond the address, so the one before it is the
  // candidate. With records at 0x100 and 0x200, address 0x12C steps back to 0x100, and offset 44
  // counts if that record is longer than 44 bytes.
  auto it = names_.upper_bound(address);
  if (it == names_.begin()) return "";
  --it;
  uint32_t offset = address - it->first;
  if (offset >= it->second.size) return "";
  return it->second.what + " + " + std::to_string(offset);
}

ChangeMask allowed_changes(const PanelHost& host, const std::set<const MODULE_VAR*>& vars,
                           const MOUSERECT* rects, bool panel_rules) {
  ChangeMask mask;
  if (panel_rules) mask.allow_outside_records();
  auto var_fields = [&](const MODULE_VAR* v) {
    mask.allow(reinterpret_cast<const uint8_t*>(v) + offsetof(MODULE_VAR, var_ptr),
               sizeof(MODULE_VAR) - offsetof(MODULE_VAR, var_ptr));
  };

  if (const GAUGESLINKAGE* l = host.linkage()) mask.name(l, sizeof *l, "Linkage");
  if (IMPORT_TABLE* t = host.import_table()) {
    mask.name(t, sizeof *t, "ImportTable");
    if (IMPORT_ENTRY* e = host.panels_entry()) mask.allow(&e->table, sizeof e->table);
  }
  if (const GAUGEHDR* g = host.gauge()) {
    mask.name(g, sizeof *g, "gauge header");
    mask.allow(g->host_words, sizeof g->host_words);
  }

  bool lamp_seen = false;
  size_t n = 0;
  for (ELEMENT_HEADER* e : static_chain(host)) {
    std::string what = gauge::element_label(n++, e->resource_id);
    if (e->element_type == ELEMENT_TYPE_STATIC_IMAGE) {
      auto* image = reinterpret_cast<ELEMENT_STATIC_IMAGE*>(e);
      if (!host.contains(image, sizeof *image)) continue;
      mask.name(image, sizeof *image, what);
      mask.allow(&image->image_data, sizeof image->image_data);
      // Without panel_rules just the first static image that shows LAMP_BITMAP may change its
      // hidden bit; lamp_seen keeps a second one with the same bitmap protected.
      if ((e->resource_id == gauge::LAMP_BITMAP && !lamp_seen) || panel_rules) {
        // Bit 30 of a little-endian word lies in its top byte.
        mask.allow(reinterpret_cast<const uint8_t*>(&e->image_flags) + 3, 1,
                   uint8_t(IMAGE_HIDDEN >> 24));
        lamp_seen = true;
      }
    } else if (e->element_type == ELEMENT_TYPE_ICON) {
      auto* icon = reinterpret_cast<ELEMENT_ICON*>(e);
      if (!host.contains(icon, sizeof *icon)) continue;
      mask.name(icon, sizeof *icon, what);
      if (panel_rules)
        mask.allow(reinterpret_cast<const uint8_t*>(&e->image_flags) + 3, 1,
                   uint8_t(IMAGE_HIDDEN >> 24));
      var_fields(&icon->source_var);
      mask.allow(icon->host_words, sizeof icon->host_words);
    }
  }
  for (const MODULE_VAR* v : vars) {
    mask.name(v, sizeof *v, "variable record " + hex(v->id));
    var_fields(v);
  }
  if (rects) {
    size_t count = read_mouse_list(rects, host.image()).records.size();
    mask.name(rects, (count + 1) * sizeof *rects, "mouse list");
  }
  return mask;
}

std::string ChangedByte::describe() const {
  std::string s = section + " + " + hex(offset) + " (rva " + hex(rva) + ")";
  if (!where.empty()) s += ", " + where + ",";
  return s + " changed from " + hex(before, 2) + " to " + hex(after, 2);
}

std::vector<ChangedByte> unexpected_changes(const PanelHost& host,
                                            const std::vector<SectionBytes>& before,
                                            const ChangeMask& mask) {
  std::vector<ChangedByte> out;
  uint32_t base = host.module_handle();
  for (const SectionBytes& s : before) {
    const auto* now = reinterpret_cast<const uint8_t*>(uintptr_t(base + s.rva));
    for (uint32_t i = 0; i < s.bytes.size(); ++i) {
      uint8_t diff = uint8_t(now[i] ^ s.bytes[i]);
      // A change from 0x00 to 0x41 under mask 0x40 leaves 0x01 and is reported; one from 0x00 to
      // 0x40 leaves nothing and is passed over.
      if (!(diff & ~mask.allowed(base + s.rva + i))) continue;
      out.push_back({s.section, i, s.rva + i, s.bytes[i], now[i], mask.where(base + s.rva + i)});
    }
  }
  return out;
}

}  // namespace panelhost
