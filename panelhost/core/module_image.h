// A gauge module as loaded: the system's handle of it, its file as read,
// and the records the host finds in it (Linkage, ImportTable, the entry for
// the panel services, the gauges Linkage lists and the one chosen). Loading
// checks the module is one a host can use and throws HostError, one line
// naming the file, when not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/panel.h"
#include "support/pe_file.h"

namespace panelhost {

class CallWatch;

// A gauge of Linkage's list: its header and its name as the header gives
// it ("" when the header names none the host can read).
struct GaugeEntry {
  GAUGEHDR* header = nullptr;
  std::string name;
};

// The most gauges the host reads from Linkage's list.
constexpr size_t MAX_GAUGES = 64;

// Reads a file as the host does before it asks the system to load it: a
// Windows library exporting Linkage and ImportTable. Throws HostError naming
// the path when it is not one.
PeFile read_module_file(const std::string& path);

// ImportTable's entry for the panel services: the first of id 0x0f before
// the list's all-zero end, reading only entries `readable` allows; null
// when there is none.
IMPORT_ENTRY* find_panels_entry(IMPORT_TABLE* table,
                                const std::function<bool(const IMPORT_ENTRY*)>& readable);

class ModuleImage {
 public:
  ModuleImage() = default;
  ModuleImage(const ModuleImage&) = delete;
  ModuleImage& operator=(const ModuleImage&) = delete;

  // Loads the module through the system, the library entry under `watch`,
  // and finds its records, the gauge named `gauge` among them (the first
  // of Linkage's list when empty). A name no gauge has throws CommandError,
  // one line listing the names there are. The system libraries it imports are loaded
  // first, each under a bound of its own, so the module's limit is the
  // module's alone. On a failure nothing stays loaded (but for a load the
  // watchdog gave up on).
  void load(const std::string& path, CallWatch& watch, const std::string& gauge = "");
  // Frees the library, its detach under `watch`, and forgets it.
  void unload(CallWatch& watch);
  // Forgets the module without freeing it: a thread is stuck inside it.
  void abandon();
  bool loaded() const { return handle_ != nullptr; }

  const std::string& path() const { return path_; }
  const PeFile& pe() const { return pe_; }
  void* handle() const { return handle_; }
  // The system libraries it imports, as the host loaded them before it.
  const std::vector<void*>& import_handles() const { return import_handles_; }
  uint32_t handle_word() const { return uint32_t(uintptr_t(handle_)); }
  GAUGESLINKAGE* linkage() const { return linkage_; }
  IMPORT_TABLE* import_table() const { return import_table_; }
  IMPORT_ENTRY* panels_entry() const { return panels_entry_; }
  GAUGEHDR* gauge() const { return gauge_; }
  // Every gauge of Linkage's list, in its order, and the place of the one
  // chosen among them.
  const std::vector<GaugeEntry>& gauges() const { return gauges_; }
  size_t gauge_index() const { return gauge_index_; }
  // The library's entry routine, where the system would call it; null when
  // it has none.
  const void* entry_routine() const;

  // True when [p, p + size) lies inside the loaded image.
  bool contains(const void* p, size_t size = 1) const;
  // The module's text at `p` (a gauge's name, a sound's), up to its NUL,
  // the image's end or `most` bytes, as UTF-8 from the module's code page;
  // nullopt for a pointer that is null or outside the image.
  std::optional<std::string> text_at(const char* p, size_t most = 256) const;

  // Points the module's import of `function` from `dll` at `replacement`,
  // through the import address table the loader filled.
  void patch_import(const char* dll, const char* function, const void* replacement);

  // A bitmap resource's bytes (a DIB); throws HostError when missing.
  std::vector<uint8_t> bitmap_resource(uint32_t id) const;

 private:
  void require_readable() const;
  void find_records(const std::string& gauge);
  void forget();
  void load_imports(CallWatch& watch);
  void free_imports(CallWatch& watch);

  std::string path_;
  PeFile pe_;
  void* handle_ = nullptr;
  GAUGESLINKAGE* linkage_ = nullptr;
  IMPORT_TABLE* import_table_ = nullptr;
  IMPORT_ENTRY* panels_entry_ = nullptr;
  GAUGEHDR* gauge_ = nullptr;
  std::vector<GaugeEntry> gauges_;
  size_t gauge_index_ = 0;
  // The libraries the module imports, as the host loads them before it.
  struct ImportWork {
    std::string dll;
    std::string what;  // the watchdog's name for loading it
  };
  std::vector<ImportWork> import_work_;
  std::vector<void*> import_handles_;
};

}  // namespace panelhost
