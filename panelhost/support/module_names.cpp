/*
 * Lists a module's gauges from its file alone. module_gauges parses the file with parse_pe, finds
 * the Linkage export and follows the pointers stored in the data from there to each gauge header,
 * name and root bitmap. Image turns those pointers into file offsets. A broken path to a name
 * throws, while a broken path to a size only leaves the size at 0 x 0.
 */
#include "module_names.h"

#include <cstring>

#include "host_error.h"
#include "pe_file.h"
#include "whole_file.h"

namespace panelhost {
namespace {

// Reads the module's data at an address as its file holds it.
class Image {
 public:
  // Keeps references only, so both the PeFile and the bytes must outlive the Image.
  Image(const PeFile& pe, const std::string& bytes) : pe_(pe), bytes_(bytes) {}

  bool word(uint32_t address, uint32_t& value) const {
    size_t at;
    if (!offset(address, 4, at)) return false;
    std::memcpy(&value, bytes_.data() + at, 4);
    return true;
  }

  // Gives false when no null byte turns up within 256 bytes; `value` then holds the part read so
  // far.
  bool text(uint32_t address, std::string& value) const {
    value.clear();
    for (size_t i = 0; i < 256; ++i) {
      size_t at;
      if (!offset(address + uint32_t(i), 1, at)) return false;
      if (bytes_[at] == 0) return true;
      value += bytes_[at];
    }
    return false;
  }

  uint32_t base() const { return pe_.image_base; }

 private:
  // Pointers in the file are written as if the module were loaded at image_base, so that base
  // comes off first. With base 0x10000000 and a section at 0x1000 stored from 0x400, address
  // 0x10001010 gives offset 0x410. The whole range must lie in one section's stored bytes, else
  // the result is false.
  bool offset(uint32_t address, size_t size, size_t& at) const {
    if (address < pe_.image_base) return false;
    uint32_t rva = address - pe_.image_base;
    for (const PeSection& s : pe_.sections) {
      if (rva < s.virtual_address || rva - s.virtual_address + size > s.raw_size) continue;
      at = size_t(s.raw_offset) + (rva - s.virtual_address);
      return at + size <= bytes_.size();
    }
    return false;
  }

  const PeFile& pe_;
  const std::string& bytes_;
};

}  // namespace

std::vector<ModuleGauge> module_gauges(const std::string& module_path) {
  std::optional<std::string> bytes = read_file(module_path);
  if (!bytes) throw HostError(module_path + ": cannot open the file");
  PeFile pe = parse_pe(std::vector<uint8_t>(bytes->begin(), bytes->end()), module_path);
  const PeExport* linkage = pe.find_export("Linkage");
  if (!linkage)
    throw HostError(module_path + ": exports no Linkage, so no gauge can be found in it");
  Image image(pe, *bytes);
  // An absolute address, as Image expects: the stored pointers it is used alongside include the
  // base too.
  const uint32_t table = pe.image_base + linkage->rva + 24;  // the gauge headers' list
  std::vector<ModuleGauge> gauges;
  // A null entry ends the list; without one, reading stops after 64 gauges.
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t header = 0, name_address = 0;
    if (!image.word(table + 4 * i, header))
      throw HostError(module_path + ": Linkage's list of gauges runs outside the file's data");
    if (header == 0) break;
    std::string name;
    if (!image.word(header + 4, name_address) || !image.text(name_address, name))
      throw HostError(module_path + ": gauge " + std::to_string(i) +
                      "'s header or name is not in the file's data");
    // As UTF-8, read in the module's code page, as every name the host shows.
    ModuleGauge g{pe.text(name)};
    // The root element (the elements list's first entry) and its bitmap:
    // a DIB whose header gives width and height at bytes 4 and 8.
    uint32_t list = 0, root = 0, bitmap = 0;
    // Each step needs the one before it, and a failure at any of them skips the size without an
    // error.
    if (image.word(header + 8, list) && image.word(list, root) && root &&
        image.word(root + 4, bitmap)) {
      // Resource type 2 is a bitmap.
      if (const PeResource* r = pe.find_resource(2, bitmap); r && r->data.size() >= 12) {
        int32_t w, h;
        std::memcpy(&w, r->data.data() + 4, 4);
        std::memcpy(&h, r->data.data() + 8, 4);
        // A DIB stored top row first has a negative height, so only zero is ruled out here.
        if (w > 0 && h != 0) {
          g.width = w;
          g.height = h < 0 ? -h : h;
        }
      }
    }
    gauges.push_back(g);
  }
  if (gauges.empty()) throw HostError(module_path + ": Linkage lists no gauge");
  return gauges;
}

std::vector<std::string> gauge_names_in_file(const std::string& module_path) {
  std::vector<std::string> names;
  for (const ModuleGauge& g : module_gauges(module_path)) names.push_back(g.name);
  return names;
}

std::string no_gauge_named(const std::string& name, const std::vector<std::string>& gauges) {
  std::string names;
  for (const std::string& g : gauges) names += (names.empty() ? "" : ", ") + ("\"" + g + "\"");
  return "no gauge named \"" + name + "\"; its gauges: " + names;
}

}  // namespace panelhost
