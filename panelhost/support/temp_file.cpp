#include "temp_file.h"

#include <windows.h>

#include "host_error.h"

namespace panelhost {

std::string temp_path(const std::string& name) {
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (!n || n >= sizeof dir) throw CommandError("no directory for temporary files");
  return std::string(dir, n) + name;
}

DeletedOnClose::DeletedOnClose(std::string path) : path_(std::move(path)) {
  HANDLE h =
      CreateFileA(path_.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = GetLastError();
    DeleteFileA(path_.c_str());
    return;
  }
  handle_ = h;
}

DeletedOnClose::~DeletedOnClose() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace panelhost
