/*
 * Turns a system error code into a phrase followed by its number. Common codes get fixed wording
 * from a switch, and the rest fall through to the system's own message, converted to UTF-8 and
 * trimmed.
 */
#include "system_error.h"

#include <windows.h>

namespace panelhost {

std::string error_text(unsigned long code) {
  const char* what = nullptr;
  switch (code) {
    case ERROR_ACCESS_DENIED:
      what = "access denied";
      break;
    case ERROR_FILE_NOT_FOUND:
      what = "no such file";
      break;
    case ERROR_PATH_NOT_FOUND:
      what = "no such folder";
      break;
    case ERROR_INVALID_NAME:
      what = "not a name a file can have";
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      what = "the file already exists";
      break;
    // Three codes share one phrase; the number added at the end still tells them apart.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      what = "in use by another program";
      break;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      what = "the disk is full";
      break;
    case ERROR_WRITE_PROTECT:
      what = "the disk is write-protected";
      break;
    case ERROR_FILE_TOO_LARGE:
      what = "the file is too large";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      what = "not enough memory";
      break;
    case ERROR_DIR_NOT_EMPTY:
      what = "the folder is not empty";
      break;
    case ERROR_NOT_READY:
      what = "the drive is not ready";
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      what = "the name is too long";
      break;
    case ERROR_DIRECTORY:
      what = "not a folder";
      break;
    default:
      break;
  }
  if (!what) {
    // Said in the system's words, which it gives in UTF-16.
    wchar_t* wide = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer through this argument,
    // hence the cast and the LocalFree below. Inserts are left unexpanded because no arguments are
    // passed for them.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (n && wide) {
      // The first call only measures. Passing n instead of -1 keeps a terminating null out of the
      // count, and so out of text.
      int size = WideCharToMultiByte(CP_UTF8, 0, wide, int(n), nullptr, 0, nullptr, nullptr);
      text.resize(size_t(size));
      WideCharToMultiByte(CP_UTF8, 0, wide, int(n), text.data(), size, nullptr, nullptr);
      // System messages usually end in a full stop and a line break; these go so the number can
      // follow, as in "The handle is invalid (error 6)".
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                               text.back() == '.'))
        text.pop_back();
    }
    if (wide) LocalFree(wide);
    // Code 0 has a system message too, one announcing success, so it is kept from being shown as a
    // reason.
    if (!text.empty() && code != 0) return text + " (error " + std::to_string(code) + ")";
    return code == 0 ? "the system gave no reason" : "error " + std::to_string(code);
  }
  return std::string(what) + " (error " + std::to_string(code) + ")";
}

// Call this straight after the failure, since another system call in between may replace the code.
std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace panelhost
