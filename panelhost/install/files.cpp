#include "files.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "support/encoding.h"

namespace panelhost::install {

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char sep = dir.find('\\') == std::string::npos ? '/' : '\\';
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + sep + name;
}

std::string file_name(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string stem(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool same_file_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> list_files(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(wide(join(dir, "*")).c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(utf8(d.cFileName));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> find_file(const std::string& dir, const std::string& name) {
  for (const std::string& n : list_files(dir))
    if (same_file_name(n, name)) return join(dir, n);
  return std::nullopt;
}

std::optional<std::string> read_file(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr)) && got > 0)
    bytes.append(buffer, got);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return bytes;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_read_only(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool make_directory(const std::string& dir) {
  return is_directory(dir) || CreateDirectoryW(wide(dir).c_str(), nullptr);
}

std::string fingerprint(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string last_error_text() {
  DWORD code = GetLastError();
  const char* what = code == ERROR_ACCESS_DENIED       ? "access denied"
                     : code == ERROR_FILE_NOT_FOUND    ? "no such file"
                     : code == ERROR_PATH_NOT_FOUND    ? "no such folder"
                     : code == ERROR_ALREADY_EXISTS    ? "the file already exists"
                     : code == ERROR_FILE_EXISTS       ? "the file already exists"
                     : code == ERROR_SHARING_VIOLATION ? "the file is open elsewhere"
                     : code == ERROR_DISK_FULL         ? "the disk is full"
                     : code == ERROR_WRITE_PROTECT     ? "the disk is write-protected"
                                                       : "the system refused";
  return std::string(what) + " (error " + std::to_string(code) + ")";
}

std::string write_whole(const std::string& path, const std::string& bytes, bool replace,
                        const std::function<std::string()>& before_rename) {
  std::string temp = path + ".panelhost-tmp";
  HANDLE h = CreateFileW(wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "cannot write " + temp + ": " + last_error_text();
  DWORD wrote = 0;
  bool ok = bytes.empty() || (WriteFile(h, bytes.data(), DWORD(bytes.size()), &wrote, nullptr) &&
                              wrote == bytes.size());
  ok = ok && FlushFileBuffers(h);
  std::string why = ok ? "" : "cannot write " + temp + ": " + last_error_text();
  CloseHandle(h);
  if (why.empty() && before_rename) why = before_rename();
  if (why.empty() &&
      !MoveFileExW(wide(temp).c_str(), wide(path).c_str(),
                   MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)))
    why = "cannot put the new file in place of " + path + ": " + last_error_text();
  if (!why.empty()) DeleteFileW(wide(temp).c_str());
  return why;
}

std::string remove_file(const std::string& path) {
  if (DeleteFileW(wide(path).c_str())) return "";
  return "cannot remove " + path + ": " + last_error_text();
}

std::string time_stamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return text;
}

}  // namespace panelhost::install
