// Shared helpers for the tests: where the built module is, and its
// resources read back from the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// Path of the built Mirvo_Pellastro_NAV_GPS.gau, as the running test sees it.
std::string module_path();

// Path of the built panelhost program (the Windows one, not its wrapper).
std::string program_path();

// Path of a fixture module built in the test tree, by its file name.
std::string fixture_path(const std::string& file_name);

struct ResourceKey {
  uint32_t type;
  uint32_t id;
  uint32_t lang;
};

// Every resource of the built module, in the file's order.
std::vector<ResourceKey> module_resource_list();

// The raw bytes of one resource of the built module; empty when missing.
// A bitmap resource is a DIB without its file header: BITMAPINFOHEADER,
// palette, pixel rows.
std::vector<uint8_t> module_resource(uint32_t type, uint32_t id, uint32_t lang = 0x0409);

}  // namespace test
