/*
 * Builds paths in the temporary folder and ties a file's life to an open handle.
 */
#include "temp_file.h"

#include <windows.h>

#include "encoding.h"
#include "host_error.h"

namespace panelhost {

std::string temp_path(const std::string& name) {
  wchar_t dir[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  // When the buffer is too small, the call returns the size it needs, which the second test
  // catches.
  if (!n || n >= MAX_PATH + 1) throw CommandError("no directory for temporary files");
  return utf8(std::wstring_view(dir, n)) + name;
}

DeletedOnClose::DeletedOnClose(std::string path) : path_(std::move(path)) {
  HANDLE h = CreateFileW(wide(path_).c_str(), DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved before DeleteFileW, which can overwrite the last error.
    error_ = GetLastError();
    DeleteFileW(wide(path_).c_str());
    return;
  }
  handle_ = h;
}

DeletedOnClose::~DeletedOnClose() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace panelhost
