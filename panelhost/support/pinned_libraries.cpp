#include "pinned_libraries.h"

#include <windows.h>

#include "encoding.h"

namespace panelhost {

PinnedLibraries::PinnedLibraries(const std::vector<std::string>& dlls) {
  for (const std::string& dll : dlls) {
    if (HMODULE h = LoadLibraryW(wide(dll).c_str())) handles_.push_back(h);
  }
}

PinnedLibraries::~PinnedLibraries() {
  for (void* h : handles_) FreeLibrary(static_cast<HMODULE>(h));
}

}  // namespace panelhost
