/*
 * Wraps the Windows file calls that install, uninstall and doctor share: building and comparing
 * paths, listing folders, following links, fingerprinting, and locking a panel file. Paths are
 * held as narrow strings and widened at each system call. Most failures come back as an empty
 * result, false or the path unchanged, while remove_file() and PanelLock::take() return the reason
 * as text, "" meaning success. A lock lasts as long as its PanelLock object, so a caller keeps
 * that alive until its last write.
 */
#include "files.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "support/encoding.h"

namespace panelhost::install {

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char sep = dir.find('\\') == std::string::npos ? '/' : '\\';
  char last = dir.back();
  // No second separator is added: "C:\sim\" and "x" give "C:\sim\x".
  if (last == '/' || last == '\\') return dir + name;
  return dir + sep + name;
}

// A path that ends in a separator gives "".
std::string file_name(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Cuts at the last dot, so "a.b.gau" gives "a.b"; a name whose one dot comes first, such as
// ".gau", stays whole. Expects a bare name, as a dot in a folder's name would be cut at too.
std::string stem(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool same_file_name(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal is given no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {

// The files of a folder, or its folders ("." and ".." left out), by name.
std::vector<std::string> list_folder(const std::string& dir, bool folders) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW d;
  // An empty dir makes the pattern "*", which lists the current folder.
  HANDLE h = FindFirstFileW(wide(join(dir, "*")).c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string n = utf8(d.cFileName);
    if (bool(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == folders && n != "." && n != "..")
      names.push_back(n);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  // Sorted so that results do not depend on the order the file system returns.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> list_files(const std::string& dir) { return list_folder(dir, false); }

std::optional<std::string> find_file(const std::string& dir, const std::string& name) {
  // Lists the folder instead of probing the path, since the caller wants the name in the case the
  // folder has it.
  for (const std::string& n : list_files(dir))
    if (same_file_name(n, name)) return join(dir, n);
  return std::nullopt;
}

std::vector<std::string> list_directories(const std::string& dir) { return list_folder(dir, true); }

std::string full_path(const std::string& path) {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(wide(path).c_str(), MAX_PATH * 4, buffer, nullptr);
  // When the buffer is too small the call returns the size it needs, so a result at or above the
  // buffer's size means nothing usable was written.
  if (n == 0 || n >= MAX_PATH * 4) return path;
  return utf8(std::wstring_view(buffer, n));
}

// Compares text alone and follows no links. A path equal to the folder counts as inside it.
bool is_inside(const std::string& dir, const std::string& path) {
  auto normal = [](std::string p) {
    p = full_path(p);
    for (char& c : p) c = c == '/' ? '\\' : char(std::tolower(static_cast<unsigned char>(c)));
    while (p.size() > 3 && p.back() == '\\') p.pop_back();
    return p;
  };
  std::string d = normal(dir), p = normal(path);
  if (p.compare(0, d.size(), d) != 0) return false;
  // A common prefix is not enough: "c:\simulator" starts with "c:\sim", but a letter follows, not
  // a separator. The last test is for a drive's root, "c:\", which keeps its own separator.
  return p.size() == d.size() || p[d.size()] == '\\' || d.back() == '\\';
}

std::string real_path(const std::string& path) {
  // Access 0 asks only for the file's attributes, so no right to read it is needed, and
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well.
  HANDLE h =
      CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetFinalPathNameByHandleW(h, buffer, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= MAX_PATH * 4) return path;
  std::string real = utf8(std::wstring_view(buffer, n));
  // Turns "\\?\UNC\server\share\x" into "\\server\share\x". Tested before the shorter prefix,
  // which it also starts with.
  if (real.compare(0, 8, "\\\\?\\UNC\\") == 0) return std::string(2, '\\').append(real, 8);
  if (real.compare(0, 4, "\\\\?\\") == 0) real = real.substr(4);
  // The same file by the name it was given when no link was followed, so
  // that what is printed is what the user typed.
  if (same_file_name(full_path(path), real)) return path;
  return real;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_read_only(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool make_directory(const std::string& dir) {
  if (is_directory(dir)) return true;
  // Makes the last folder of the path only; a missing parent makes it fail.
  bool made = CreateDirectoryW(wide(dir).c_str(), nullptr);
  if (made) file_changed();
  return made;
}

std::string fingerprint(const std::string& bytes) {
  // FNV-1a's standard start value and, below, its prime. Records on disk hold these hashes, so a
  // change to either would make files already installed look altered.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[20];
  // Padded to 16 digits, the exact length install requires of a fingerprint in a record.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string as_utf8(const std::string& text) {
  // With no output buffer the call only validates, and 0 means the bytes are not UTF-8.
  if (text.empty() ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0))
    return text;
  // Through UTF-16, as Windows has no direct conversion: in code page 1252 the byte E9 becomes
  // U+00E9, then C3 A9. Each step asks for the length first, then converts.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
  int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

void hold_before_rename() {
  const char* release = std::getenv("PANELHOST_HOLD_BEFORE_RENAME");
  // Does nothing in a normal run, where the variable is not set.
  if (!release || !*release) return;
  std::string held = std::string(release) + ".held";
  HANDLE h = CreateFileW(wide(held).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // Bounded, so that a test that forgets to let it go does not hang.
  for (int i = 0; i < 30000 && !exists(release); ++i) Sleep(20);
}

std::string remove_file(const std::string& path) {
  if (DeleteFileW(wide(path).c_str())) {
    file_changed();
    return "";
  }
  return "cannot remove " + path + ": " + last_error_text();
}

std::string lock_path(const std::string& panel_file) { return panel_file + ".panelhost-lock"; }

std::string PanelLock::take(const std::string& panel_file, unsigned wait_ms) {
  const std::string path = lock_path(panel_file);
  DWORD code = 0;
  for (unsigned waited = 0;; waited += 50) {
    // Share mode 0 makes a second open fail while this handle lives. FILE_FLAG_DELETE_ON_CLOSE
    // needs the DELETE access asked for here, and removes the file however the process ends.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      file_changed();
      return "";
    }
    code = GetLastError();
    // These codes can mean another run holds the file or is just letting it go, so they are worth
    // another try; any other error ends the wait at once.
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED &&
        code != ERROR_LOCK_VIOLATION)
      break;
    // Checked after the attempt, so a wait of 0 still tries once, and 5000 ms gives 101 tries 50
    // ms apart.
    if (waited >= wait_ms)
      return "another install of this panel is running (" + path +
             " is held); try again once it is done";
    Sleep(50);
  }
  return "cannot lock " + panel_file + " through " + path + ": " + error_text(code);
}

PanelLock::~PanelLock() {
  // Closing the handle also deletes the lock file. A lock that was not taken has nothing to close.
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::string time_stamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[32];
  // Fixed widths with the year first, so these stamps sort as text in order of time.
  std::snprintf(text, sizeof text, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return text;
}

}  // namespace panelhost::install
