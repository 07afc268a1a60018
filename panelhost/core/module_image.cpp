#include "module_image.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "calls.h"
#include "support/encoding.h"
#include "support/module_names.h"
#include "support/numbers.h"
#include "watchdog.h"

namespace panelhost {
namespace {

// The system's text for an error code: "invalid access to memory location
// (error 998)".
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = text ? utf8(std::wstring_view(text, n)) : "";
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // The text's place for the file's name.
  for (size_t at; (at = s.find("%1")) != std::string::npos;) s.replace(at, 2, "the module");
  // A sentence's capital, not an acronym's.
  size_t first_word = s.find(' ');
  bool acronym = first_word != 1 && s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z';
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !acronym) s[0] = char(s[0] - 'A' + 'a');
  std::string number = "error " + std::to_string(code);
  return s.empty() ? number : s + " (" + number + ")";
}

// The system's loader runs the library's entry: the watchdog names it.
void free_library(void* handle, CallWatch& watch) {
  const char* outer = watch.enter(call_name(Call::SYSTEM_LIBRARY_ENTRY));
  FreeLibrary(static_cast<HMODULE>(handle));
  watch.leave(outer);
}

}  // namespace

PeFile read_module_file(const std::string& path) {
  PeFile pe = read_pe_file(path);
  if (!pe.is_dll()) throw HostError(path + ": not a dynamic library");
  for (const char* name : {"Linkage", "ImportTable"}) {
    if (!pe.find_export(name))
      throw HostError(path + ": does not export " + name + "; not a gauge module");
  }
  return pe;
}

IMPORT_ENTRY* find_panels_entry(IMPORT_TABLE* table,
                                const std::function<bool(const IMPORT_ENTRY*)>& readable) {
  for (IMPORT_ENTRY* e = &table->panels; readable(e) && e->id; ++e) {
    if (e->id == IMPORT_ID_PANELS) return e;
  }
  return nullptr;
}

void ModuleImage::load(const std::string& path, CallWatch& watch, const std::string& gauge) {
  if (handle_) throw HostError("a module is already loaded");
  pe_ = read_module_file(path);

  watch.set_module(path);
  load_imports(watch);
  const char* outer = watch.enter(call_name(Call::SYSTEM_LIBRARY_ENTRY));
  HMODULE module = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD error = GetLastError();
  watch.leave(outer);
  watch.checkpoint();  // a load the watchdog gave up on goes no further
  if (!module) {
    free_imports(watch);
    throw HostError(path + ": the system could not load it: " + system_message(error));
  }
  handle_ = module;
  path_ = path;
  watch.set_image(uintptr_t(module), pe_.size_of_image);
  try {
    require_readable();
    find_records(gauge);
  } catch (...) {
    if (!watch.fired()) {
      free_library(module, watch);
      free_imports(watch);
    }
    watch.set_image(0, 0);
    forget();
    throw;
  }
}

void ModuleImage::unload(CallWatch& watch) {
  if (!handle_) return;
  // The image stays known while the system runs the library's detach, so a
  // detach that never returns is suspended in the module's own code.
  free_library(handle_, watch);
  watch.set_image(0, 0);
  free_imports(watch);
  forget();
}

// The system libraries the module imports, loaded by the host before the
// module: the limit on library_entry then covers mapping the module and
// running its entry, not the system's loading of WINMM.dll and all it pulls
// in, which on a busy machine takes far longer than any entry should. Each
// load is bound on its own and named if it does not finish. Only libraries
// the system finds in its own folder are loaded so: one lying beside the
// module is the module's own and is loaded, and timed, with it. A name the
// system does not find is left for the module's load to report.
void ModuleImage::load_imports(CallWatch& watch) {
  import_work_.clear();
  for (const PeImport& i : system_imports(pe_))
    import_work_.push_back({i.dll, "loading " + i.dll + ", which it imports,"});
  for (const ImportWork& work : import_work_) {
    const char* outer = watch.enter_system(work.what.c_str());
    HMODULE h = LoadLibraryExW(wide(work.dll).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    watch.leave_system(outer);
    watch.checkpoint();
    if (h) import_handles_.push_back(h);
  }
}

// After the module is gone: the host's own references to its imports, each
// bound as its load was, outside the module's limit.
void ModuleImage::free_imports(CallWatch& watch) {
  static const char* const what = "unloading the libraries it imports";
  for (auto it = import_handles_.rbegin(); it != import_handles_.rend(); ++it) {
    const char* outer = watch.enter_system(what);
    FreeLibrary(static_cast<HMODULE>(*it));
    watch.leave_system(outer);
  }
  import_handles_.clear();
}

void ModuleImage::abandon() { handle_ = nullptr; }

void ModuleImage::forget() {
  handle_ = nullptr;
  linkage_ = nullptr;
  import_table_ = nullptr;
  panels_entry_ = nullptr;
  gauge_ = nullptr;
  gauges_.clear();
  gauge_index_ = 0;
}

void ModuleImage::find_records(const std::string& gauge) {
  HMODULE module = static_cast<HMODULE>(handle_);
  linkage_ = reinterpret_cast<GAUGESLINKAGE*>(GetProcAddress(module, "Linkage"));
  import_table_ = reinterpret_cast<IMPORT_TABLE*>(GetProcAddress(module, "ImportTable"));
  if (!linkage_ || !import_table_ || !contains(linkage_, sizeof(GAUGESLINKAGE)) ||
      !contains(import_table_, sizeof(IMPORT_ENTRY)))
    throw HostError(path_ + ": Linkage or ImportTable does not resolve inside the module");

  panels_entry_ = find_panels_entry(
      import_table_, [this](const IMPORT_ENTRY* e) { return contains(e, sizeof *e); });
  if (!panels_entry_)
    throw HostError(path_ + ": ImportTable has no entry for the panel services (id 0x0f)");

  GAUGEHDR** gauges = linkage_->gauge_table;
  if (!contains(gauges, sizeof *gauges) || !gauges[0])
    throw HostError(path_ + ": Linkage lists no gauge");
  for (size_t i = 0; i < MAX_GAUGES && contains(gauges + i, sizeof *gauges) && gauges[i]; ++i) {
    GaugeEntry entry{gauges[i], ""};
    if (contains(gauges[i], offsetof(GAUGEHDR, host_words))) {
      // In UTF-8, as every name the host prints or is given.
      if (std::optional<std::string> name = text_at(gauges[i]->gauge_name)) entry.name = *name;
    }
    gauges_.push_back(entry);
  }
  gauge_index_ = 0;
  if (!gauge.empty()) {
    size_t i = 0;
    while (i < gauges_.size() && gauges_[i].name != gauge) ++i;
    if (i == gauges_.size()) {
      std::vector<std::string> names;
      for (const GaugeEntry& g : gauges_) names.push_back(g.name);
      throw CommandError(path_ + ": " + no_gauge_named(gauge, names));
    }
    gauge_index_ = i;
  }
  const std::string which = gauge_index_ ? "Linkage's gauge " + std::to_string(gauge_index_ + 1)
                                         : "Linkage's first gauge";
  if (!contains(gauges_[gauge_index_].header, offsetof(GAUGEHDR, host_words)))
    throw HostError(path_ + ": " + which + " lies outside the module");
  gauge_ = gauges_[gauge_index_].header;
  if (gauge_->gauge_header_version != GAUGE_HEADER_VERSION)
    throw HostError(path_ + ": gauge header version " +
                    std::to_string(gauge_->gauge_header_version) + ", expected 610");
}

const void* ModuleImage::entry_routine() const {
  if (!handle_ || !pe_.entry_rva) return nullptr;
  return static_cast<const uint8_t*>(handle_) + pe_.entry_rva;
}

bool ModuleImage::contains(const void* p, size_t size) const {
  uintptr_t base = uintptr_t(handle_), at = uintptr_t(p);
  return handle_ && at >= base && size <= pe_.size_of_image &&
         at - base <= pe_.size_of_image - size;
}

std::optional<std::string> ModuleImage::text_at(const char* p, size_t most) const {
  if (!p || !contains(p)) return std::nullopt;
  size_t room = pe_.size_of_image - (uintptr_t(p) - uintptr_t(handle_));
  return pe_.text(std::string_view(p, strnlen(p, std::min(room, most))));
}

// The host reads the module's records from its own code, unguarded: every
// page of the image must be readable, as the loader maps a sound module.
void ModuleImage::require_readable() const {
  const auto* base = static_cast<const uint8_t*>(handle_);
  for (uint32_t at = 0; at < pe_.size_of_image;) {
    MEMORY_BASIC_INFORMATION m{};
    if (!VirtualQuery(base + at, &m, sizeof m)) break;
    DWORD protect = m.Protect & 0xFF;
    bool readable = m.State == MEM_COMMIT && !(m.Protect & PAGE_GUARD) &&
                    protect != PAGE_NOACCESS && protect != PAGE_EXECUTE;
    if (!readable)
      throw HostError(path_ + ": part of the module cannot be read once loaded (rva " + hex(at) +
                      "); a section's flags deny reading");
    at = uint32_t(uintptr_t(m.BaseAddress) + m.RegionSize - uintptr_t(base));
  }
}

void ModuleImage::patch_import(const char* dll, const char* function, const void* replacement) {
  auto* base = static_cast<uint8_t*>(handle_);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
       ++d) {
    if (_stricmp(reinterpret_cast<char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(
        base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(by_name->Name), function) != 0) continue;
      DWORD old;
      VirtualProtect(&slots->u1.Function, 4, PAGE_READWRITE, &old);
      slots->u1.Function = DWORD(uintptr_t(replacement));
      VirtualProtect(&slots->u1.Function, 4, old, &old);
    }
  }
}

std::vector<uint8_t> ModuleImage::bitmap_resource(uint32_t id) const {
  HMODULE module = static_cast<HMODULE>(handle_);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));
  if (!found) throw HostError("missing bitmap resource " + hex(id));
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  DWORD size = SizeofResource(module, found);
  if (!bytes) throw HostError("cannot load bitmap resource " + hex(id));
  return {bytes, bytes + size};
}

}  // namespace panelhost
