/*
 * Gathers a file into one string in 64 KB pieces, testing the limit against the reported size
 * first and the running total after.
 */
#include "read_file.h"

#include <windows.h>

#include "encoding.h"

namespace panelhost {

std::optional<std::string> read_file(const std::string& path, uint64_t limit) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || uint64_t(size.QuadPart) > limit) {
    CloseHandle(h);
    SetLastError(ERROR_FILE_TOO_LARGE);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  // A successful read of zero bytes marks the end; a failed one leaves ok false, so the partial
  // text is dropped.
  while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr)) && got > 0) {
    // Writers are not shut out, so the file may have grown since its size was taken.
    if (bytes.size() + got > limit) {
      ok = false;
      break;
    }
    bytes.append(buffer, got);
  }
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace panelhost
