/*
 * Reads files into memory through one Win32 loop, and replaces them by writing a temporary file,
 * flushing it and renaming it over the target. read_file and read_whole share read_all and differ
 * in how they report a failure: an empty optional or a CommandError. write_whole runs write_temp,
 * then the caller's check, then the rename; a reason set by one step skips the steps after it and
 * leads to the clean-up at the end. The changes write_whole makes on the disk are counted by
 * file_changed.
 */
#include "whole_file.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "encoding.h"
#include "host_error.h"
#include "system_error.h"

namespace panelhost {
namespace {

// Must stay lower case: is_temp_name lowers a name's ending before comparing it with this.
constexpr char TEMP_END[] = ".panelhost-tmp";

enum class Read { DONE, CANNOT_OPEN, CANNOT_READ };

// On CANNOT_READ, bytes may hold part of the file, so callers use it only after DONE.
Read read_all(const std::string& path, uint64_t limit, std::string& bytes) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Read::CANNOT_OPEN;
  LARGE_INTEGER size;
  // Checked before anything is allocated; a file of exactly limit bytes passes.
  if (!GetFileSizeEx(h, &size) || uint64_t(size.QuadPart) > limit) {
    CloseHandle(h);
    SetLastError(ERROR_FILE_TOO_LARGE);
    return Read::CANNOT_READ;
  }
  bytes.clear();
  bytes.reserve(size_t(size.QuadPart));
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  // A successful read of zero bytes is the end of the file; a failed one leaves ok false.
  while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr)) && got > 0) {
    // The file is opened with write sharing, so it can grow after its size was taken; the limit is
    // checked again on what is really read.
    if (bytes.size() + got > limit) {
      ok = false;
      SetLastError(ERROR_FILE_TOO_LARGE);
      break;
    }
    bytes.append(buffer, got);
  }
  // The error is kept where it happened: closing the file would set another.
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(code);
  return ok ? Read::DONE : Read::CANNOT_READ;
}

// Writes the temporary file; 0 when done, else the system's error, taken
// where it happens.
DWORD write_temp(const std::string& temp, const std::string& bytes) {
  HANDLE h = CreateFileW(wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD code = 0;
  // Writes at most 1 MiB at a time: 2.5 MiB goes out as 1, 1 and 0.5. With empty bytes the loop
  // does not run, and an empty file is left.
  for (size_t at = 0; !code && at < bytes.size();) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - at, 1u << 20)), wrote = 0;
    if (!WriteFile(h, bytes.data() + at, chunk, &wrote, nullptr))
      code = GetLastError();
    else if (wrote != chunk)
      code = ERROR_DISK_FULL;  // a write cut short with no error: the disk filled up
    at += wrote;
  }
  // Flushed before the rename, so that the final name does not come to stand for data still in the
  // cache.
  if (!code && !FlushFileBuffers(h)) code = GetLastError();
  CloseHandle(h);
  // Counted even when the write failed: CREATE_ALWAYS has already made or emptied the file.
  file_changed();
  return code;
}

}  // namespace

std::optional<std::string> read_file(const std::string& path, uint64_t limit) {
  std::string bytes;
  if (read_all(path, limit, bytes) != Read::DONE) return std::nullopt;
  return bytes;
}

std::string read_whole(const std::string& path, const std::string& what) {
  std::string bytes;
  switch (read_all(path, UINT64_MAX, bytes)) {
    case Read::DONE:
      return bytes;
    case Read::CANNOT_OPEN:
      throw CommandError(path + ": cannot open the " + what);
    case Read::CANNOT_READ:
      break;
  }
  throw CommandError(path + ": cannot read the " + what);
}

const std::string& run_mark() {
  // Built once and then kept, so a later call yields the same temporary name although the tick
  // count has moved on.
  static const std::string mark = [] {
    char text[40];
    std::snprintf(text, sizeof text, "%lx-%lx", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount()));
    return std::string(text);
  }();
  return mark;
}

std::string temp_beside(const std::string& path, const std::string& mark) {
  return path + "." + mark + TEMP_END;
}

bool is_temp_name(const std::string& name) {
  // sizeof counts the closing null, hence the 1 taken off: 15 - 1 = 14 characters.
  const size_t size = sizeof TEMP_END - 1;
  if (name.size() <= size) return false;
  std::string end = name.substr(name.size() - size);
  for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
  return end == TEMP_END;
}

void file_changed() {
  static const long long end_after = [] {
    const char* v = std::getenv("PANELHOST_END_AFTER_WRITES");
    return v && *v ? std::atoll(v) : 0;
  }();
  static long long count = 0;
  // Zero, which an unset, empty or non-numeric variable gives, turns this off. In a write_whole
  // that succeeds, 1 ends the process with the temporary file written and the target untouched, 2
  // just after the rename.
  if (end_after > 0 && ++count >= end_after) {
    // TerminateProcess skips the C runtime's own flushing, so buffered output is pushed out first.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 75);
  }
}

std::string write_whole(const std::string& path, const std::string& bytes, bool replace,
                        const std::function<std::string()>& before_rename,
                        const std::string& what) {
  const std::string temp = temp_beside(path);
  std::string why;
  if (DWORD code = write_temp(temp, bytes))
    why = path + ": cannot write the " + what + ": " + error_text(code);
  if (why.empty() && before_rename) why = before_rename();
  // Written through: once the rename returns, the new file is on the disk
  // under its name, and a power cut keeps it. A file another program has
  // open at that moment cannot be replaced: the rename is tried again for a
  // while before it is given up.
  if (why.empty()) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    bool moved = false;
    DWORD code = 0;
    // 80 attempts with 25 ms after each refused one make about two seconds.
    for (int attempt = 0; attempt < 80 && !moved; ++attempt) {
      moved = MoveFileExW(wide(temp).c_str(), wide(path).c_str(), flags);
      code = moved ? 0 : GetLastError();
      // Success leaves code at 0 and breaks here too; so does an error that waiting is not
      // expected to cure.
      if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
      Sleep(25);
    }
    if (!moved)
      why = path + ": cannot put the new " + what + " in place: " + error_text(code);
    else
      file_changed();
  }
  // If the temporary file was never created, the delete fails and is not counted; why still holds
  // the first reason.
  if (!why.empty() && DeleteFileW(wide(temp).c_str())) file_changed();
  return why;
}

void write_file_atomically(const std::string& path, const std::string& bytes,
                           const std::string& what) {
  if (std::string why = write_whole(path, bytes, true, nullptr, what); !why.empty())
    throw CommandError(why);
}

bool can_write_file(const std::string& path) {
  std::string probe = temp_beside(path);
  HANDLE h = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  // A path that does not exist yet passes, since it can be created; a directory cannot be replaced
  // by a file.
  DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace panelhost
