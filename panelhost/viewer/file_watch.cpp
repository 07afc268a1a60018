/*
 * Copies a module file to a temporary file of its own, held for as long as the copy object lives,
 * and detects a changed file by polling. look() compares a signature of size and write time with
 * the one last taken, and reports a change once two looks in a row agree on it.
 */
#include "file_watch.h"

#include <windows.h>

#include <atomic>

#include "support/encoding.h"
#include "support/host_error.h"

namespace panelhost::viewer {

namespace {
std::atomic<int> g_copies{0};
}

PrivateCopy::PrivateCopy(const std::string& source) {
  std::string path = temp_path("panelhost-serve-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(++g_copies) + ".gau");
  if (!CopyFileW(wide(source).c_str(), wide(path).c_str(), FALSE))
    throw CommandError(source + ": cannot copy the module to load it (error " +
                       std::to_string(GetLastError()) + ")");
  file_ = std::make_unique<DeletedOnClose>(path);
  if (file_->error())
    throw CommandError(source + ": cannot hold the module's private copy (error " +
                       std::to_string(file_->error()) + ")");
}

PrivateCopy::~PrivateCopy() = default;

uint64_t FileWatch::signature(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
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
  // A new signature must be seen twice running. With A taken, looks that find B, C, C return
  // false, false, true: B and C each become the candidate, and only the repeated C is taken.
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
  // The search resumes after the inserted path, so a path_ that itself contains the copy's path is
  // not replaced again without end.
  for (size_t at = message.find(from); at != std::string::npos;
       at = message.find(from, at + path_.size()))
    message.replace(at, from.size(), path_);
  return message;
}

}  // namespace panelhost::viewer
