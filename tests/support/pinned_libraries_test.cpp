// Libraries held by a PinnedLibraries stay loaded while it lives, whoever
// else lets them go, and go with it.
#include "support/pinned_libraries.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// A system library nothing in this test program loads of itself.
const wchar_t* const LIBRARY = L"msacm32.dll";

TEST(PinnedLibraries, HeldLoadedUntilTheHolderGoes) {
  ASSERT_EQ(GetModuleHandleW(LIBRARY), nullptr) << "loaded before the test";
  HMODULE loaded = LoadLibraryW(LIBRARY);
  ASSERT_NE(loaded, nullptr);
  {
    panelhost::PinnedLibraries held;
    held.hold({loaded, loaded});  // the same library twice: held once
    FreeLibrary(loaded);
    EXPECT_EQ(GetModuleHandleW(LIBRARY), loaded);
  }
  EXPECT_EQ(GetModuleHandleW(LIBRARY), nullptr);
}

}  // namespace
