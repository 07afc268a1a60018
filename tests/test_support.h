// Shared helpers for the tests: which build of the module is under test,
// and its resources read back from the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test {

// Path of the Mirvo_Pellastro_NAV_GPS.gau under test, as the running test
// sees it: the one named by --gauge-module=PATH on the test program's
// command line (CTest registers the module's tests once per build of it).
// Throws, failing the test, when none was named.
std::string module_path();
bool module_named();

// Takes --gauge-module=PATH out of the command line (after GoogleTest has
// taken its own flags). False, with a message on stderr, for anything else
// left on it.
bool take_module_argument(int argc, char** argv);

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

// Removes a folder and everything in it, read-only files too.
void remove_tree(const std::string& dir);
// A path in the temporary folder named for `prefix`, this process and a
// count, with nothing left there from before (the folder itself not made).
std::string fresh_temp_folder(const std::string& prefix);

// Waits until `holds()` is true, looking again every few milliseconds, for
// at most `bound` (generous: a machine loaded twice over stays inside it).
// Whether it came true.
bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds bound);

}  // namespace test
