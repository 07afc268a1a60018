/*
 * Names, lists and prunes the backups of a panel file, and puts new bytes in its place. A change
 * takes a name from backup_path and hands it to replace_panel_file, which writes the backup before
 * it touches the panel file; prune_backups comes after a successful write. Both naming and pruning
 * rest on the order dated_backups gives. The original backup is not in that list, since "original"
 * is no stamp, so pruning leaves it alone.
 */
#include "panel_write.h"

#include <algorithm>
#include <cctype>

#include "files.h"

namespace panelhost::install {
namespace {

// "YYYYMMDD-HHMMSS" or "YYYYMMDD-HHMMSS_N": a dated backup's stamp.
bool is_stamp(const std::string& s) {
  if (s.size() < 15) return false;
  for (size_t i = 0; i < 15; ++i)
    if (i == 8 ? s[i] != '-' : !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  if (s.size() == 15) return true;
  // An underscore must have at least one digit after it.
  if (s[15] != '_' || s.size() == 16) return false;
  for (size_t i = 16; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The twin counter sorts after its first: "_2" after "", "_10" after "_9".
std::pair<std::string, int> order(const std::string& name, size_t prefix) {
  // Needs a name that passed is_stamp; the 4 is the length of ".bak". A stamp without a suffix
  // counts as twin 1, and "20240102-030405_10" gives 10.
  std::string stamp = name.substr(prefix, name.size() - prefix - 4);
  int twin = stamp.size() > 16 ? std::stoi(stamp.substr(16)) : 1;
  return {stamp.substr(0, 15), twin};
}

}  // namespace

std::string original_backup_path(const std::string& path) { return path + ".original.bak"; }

std::string backup_path(const std::string& path) {
  if (!exists(original_backup_path(path))) return original_backup_path(path);
  // Past the last of the same second, even where older ones were removed,
  // so that name order stays the order they were made in.
  const std::string stamp = time_stamp();
  const size_t prefix = file_name(path).size() + 1;
  int twin = 0;
  for (const std::string& b : dated_backups(path))
    if (auto [s, n] = order(file_name(b), prefix); s == stamp) twin = std::max(twin, n);
  auto name = [&](int n) {
    std::string c = path;
    c.append(".").append(stamp);
    if (n > 1) c.append("_").append(std::to_string(n));
    return c.append(".bak");
  };
  // With only "_2" and "_5" there for this second, the next is "_6", though "_3" is free. With
  // none, n is 1 and the name gets no suffix.
  int n = twin + 1;
  while (exists(name(n))) ++n;
  return name(n);
}

std::vector<std::string> dated_backups(const std::string& path) {
  // Keeps its trailing separator, so that dir + n is a path; it is empty for a bare file name.
  const std::string dir = path.substr(0, path.size() - file_name(path).size());
  const std::string prefix = file_name(path) + ".";
  std::vector<std::string> names;
  for (const std::string& n : list_files(dir.empty() ? "." : dir)) {
    if (n.size() <= prefix.size() + 4 || !same_file_name(n.substr(0, prefix.size()), prefix) ||
        !same_file_name(n.substr(n.size() - 4), ".bak"))
      continue;
    if (is_stamp(n.substr(prefix.size(), n.size() - prefix.size() - 4))) names.push_back(n);
  }
  // Sorted before the folder is put in front, because order counts the prefix from the start of
  // the bare name.
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return order(a, prefix.size()) < order(b, prefix.size());
  });
  for (std::string& n : names) n = dir + n;
  return names;
}

void prune_backups(const std::string& path, int keep) {
  std::vector<std::string> dated = dated_backups(path);
  // Oldest first, so 7 backups with keep 5 lose entries 0 and 1. Adding keep to i, not subtracting
  // it from the size, avoids unsigned wraparound when there are fewer than keep.
  for (size_t i = 0; i + size_t(std::max(keep, 0)) < dated.size(); ++i) remove_file(dated[i]);
}

PanelWrite replace_panel_file(const std::string& path, const std::string& read,
                              const std::string& bytes, const std::string& backup,
                              const std::function<void()>& before_replace) {
  PanelWrite w;
  w.backup = backup;
  w.error = write_whole(w.backup, read, false, nullptr, "backup");
  if (!w.error.empty()) return w;
  w.error = write_whole(
      path, bytes, true,
      [&]() -> std::string {
        hold_before_rename();
        if (before_replace) before_replace();
        // Read after before_replace has run, so a change made there is caught too. A file that
        // cannot be read counts as changed.
        std::optional<std::string> now = read_file(path);
        if (!now || *now != read) return path + " changed since it was read; nothing written";
        if (is_read_only(path)) return path + " is read-only; nothing written";
        return "";
      },
      "panel file");
  // The path stays in w.backup after the removal, so look at w.error first.
  if (!w.error.empty()) remove_file(w.backup);
  return w;
}

}  // namespace panelhost::install
