/*
 * Writes a file by filling a ".partial" neighbour and renaming it over the target, so the target
 * changes only once all the bytes are down. can_write_file tries out the same neighbour path
 * without keeping it.
 */
#include "atomic_file.h"

#include <windows.h>

#include <algorithm>

#include "encoding.h"
#include "host_error.h"

namespace panelhost {
namespace {

std::string partial_path(const std::string& path) { return path + ".partial"; }

bool write_whole(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size();) {
    DWORD written = 0;
    // At most 1 MiB per call, which also keeps the size within a DWORD. A short write counts as a
    // failure.
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - at, 1u << 20));
    ok = WriteFile(h, bytes.data() + at, chunk, &written, nullptr) && written == chunk;
    at += written;
  }
  // The call stands before "&& ok" here and below, so the handle is closed even after a failed
  // write.
  ok = FlushFileBuffers(h) && ok;
  ok = CloseHandle(h) && ok;
  return ok;
}

}  // namespace

void write_file_atomically(const std::string& path, const std::string& bytes,
                           const std::string& what) {
  std::string partial = partial_path(path);
  if (!write_whole(partial, bytes) ||
      !MoveFileExW(wide(partial).c_str(), wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Reached when either the write or the rename failed; the partial file is removed in both
    // cases.
    DeleteFileW(wide(partial).c_str());
    throw CommandError(path + ": cannot write the " + what);
  }
}

bool can_write_file(const std::string& path) {
  std::string probe = partial_path(path);
  HANDLE h = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  DWORD attributes = GetFileAttributesW(wide(path).c_str());
  // A missing target is fine, but a directory there could not be replaced by the rename.
  return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace panelhost
