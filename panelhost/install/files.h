// The file operations install and uninstall make on a user's folders, each
// either done whole or not at all: a file is written to a temporary file
// beside it and renamed over its place, so a crash at any moment leaves the
// old file or the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace panelhost::install {

// DIR joined with NAME by the separator DIR already uses: '\' where it
// holds one, else '/', which Windows takes as well.
std::string join(const std::string& dir, const std::string& name);
// "C:\a\b.gau" -> "b.gau"; "b" -> "b".
std::string file_name(const std::string& path);
// "b.gau" -> "b"
std::string stem(const std::string& name);

// The whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_read_only(const std::string& path);
// Makes DIR if it is not there; false when it cannot.
bool make_directory(const std::string& dir);

// A fingerprint of a file's bytes (64-bit FNV-1a, in hex), to know a file
// as the one install put there.
std::string fingerprint(const std::string& bytes);

// The system's last error, as a short phrase: "access denied (error 5)".
std::string last_error_text();

// Writes BYTES to PATH through PATH.panelhost-tmp and a rename. With
// `replace` false the rename fails when PATH exists by then. `before_rename`
// runs between the two, and may refuse by returning a reason, in which
// case the temporary file is removed and nothing replaced. Returns "" when
// done, else why not.
std::string write_whole(const std::string& path, const std::string& bytes, bool replace,
                        const std::function<std::string()>& before_rename = nullptr);

// Removes a file; "" when done, else why not.
std::string remove_file(const std::string& path);

// "20261219-052604": the local time, for a backup's name.
std::string time_stamp();

}  // namespace panelhost::install
