#include "file_watch.h"

#include <windows.h>

#include <atomic>

#include "core/host_error.h"

namespace panelhost::viewer {

namespace {
std::atomic<int> g_copies{0};
}

PrivateCopy::PrivateCopy(const std::string& source) {
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  std::string base = n && n < sizeof dir ? std::string(dir, n) : std::string(".\\");
  path_ = base + "panelhost-serve-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++g_copies) + ".gau";
  if (!CopyFileA(source.c_str(), path_.c_str(), FALSE))
    throw HostError(source + ": cannot copy the module to load it (error " +
                    std::to_string(GetLastError()) + ")");
  // The loader opens the file with delete sharing, so it loads from it while
  // this handle is open.
  HANDLE h =
      CreateFileA(path_.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    DeleteFileA(path_.c_str());
    throw HostError(source + ": cannot hold the module's private copy (error " +
                    std::to_string(error) + ")");
  }
  handle_ = h;
}

PrivateCopy::~PrivateCopy() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

uint64_t FileWatch::signature(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  uint64_t time =
      uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  uint64_t size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return (time * 1000003u) ^ size ^ 1;  // never 0 for a file that exists
}

bool FileWatch::look() {
  uint64_t now = signature(path_);
  if (now == 0 || now == taken_) {
    candidate_ = 0;
    return false;
  }
  if (now != candidate_) {
    candidate_ = now;
    return false;
  }
  taken_ = now;
  candidate_ = 0;
  return true;
}

std::string FileWatch::user_path(std::string message, const PrivateCopy* copy) const {
  if (!copy) return message;
  const std::string& from = copy->path();
  for (size_t at = message.find(from); at != std::string::npos;
       at = message.find(from, at + path_.size()))
    message.replace(at, from.size(), path_);
  return message;
}

}  // namespace panelhost::viewer
