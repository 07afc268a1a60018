/*
 * Owns one loader reference for each entry in handles_, taken by name or from a library already
 * loaded, and returns them all on destruction.
 */
#include "pinned_libraries.h"

#include <windows.h>

#include <algorithm>

#include "encoding.h"

namespace panelhost {

PinnedLibraries::PinnedLibraries(const std::vector<std::string>& dlls) {
  for (const std::string& dll : dlls) {
    if (HMODULE h = LoadLibraryW(wide(dll).c_str())) handles_.push_back(h);
  }
}

void PinnedLibraries::hold(const std::vector<void*>& loaded) {
  for (void* at : loaded) {
    HMODULE h = nullptr;
    // Without the unchanged-refcount flag this call adds a reference, which the destructor's
    // FreeLibrary balances.
    if (std::find(handles_.begin(), handles_.end(), at) != handles_.end() ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(at), &h))
      continue;
    handles_.push_back(h);
  }
}

PinnedLibraries::~PinnedLibraries() {
  for (void* h : handles_) FreeLibrary(static_cast<HMODULE>(h));
}

}  // namespace panelhost
