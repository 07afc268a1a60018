// Libraries held by a PinnedLibraries stay loaded while it lives, whoever
// else lets them go, and go with it.
#include "support/pinned_libraries.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// A small system library nothing in the host or its modules loads.
const wchar_t* const LIBRARY = L"msimg32.dll";

TEST(PinnedLibraries, HeldLoadedUntilTheHolderGoes) {
  if (GetModuleHandleW(LIBRARY)) GTEST_SKIP() << "loaded before the test, by another in this run";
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
