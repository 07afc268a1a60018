// panelhost record and check: a module's behaviour kept as a golden file in
// its author's repository, and a module compared against it.
//
//   record MODULE.gau [SCENARIO.txt]... -o NAME.golden [--gauge NAME] [--seed N] [--ops N]
//   check MODULE.gau NAME.golden [--gauge NAME] [-o DIR] [--update]
//
// record observes the module as diff does (its records, its preview
// pictures, the scenarios given and the seeded session, of each of its
// gauges or the one --gauge names, which the file then names) and writes
// what it saw; check drives the module through the sessions the file names (its
// scenarios relative to the file), reads its observation back the same way,
// and prints each difference as diff does, the file's side first. Exit code
// 0 the same (record: written); 1 different, or a file that is no module the
// host can use; 2 the command could not do its job (a bad argument, a file
// that cannot be read or written, a golden file of another format).
#include <windows.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "commands.h"
#include "core/module_image.h"
#include "diff/golden.h"
#include "script/scenario.h"
#include "support/atomic_file.h"
#include "support/png.h"

namespace panelhost {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_absolute(const std::string& p) {
  return (!p.empty() && is_separator(p[0])) || (p.size() > 1 && p[1] == ':');
}

// The folder a path is in, with its separator; "" for the current one.
std::string folder_of(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? "" : path.substr(0, at + 1);
}

std::vector<std::string> parts_of(const std::string& path) {
  char full[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  std::string p = n && n < sizeof full ? std::string(full, n) : path;
  std::vector<std::string> parts;
  std::string part;
  for (char c : p + "/") {
    if (!is_separator(c)) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  return parts;
}

// `path` as the golden file at `file` names it: relative to the file's
// folder, with forward slashes; whole where no relative path reaches it.
std::string relative_to_file(const std::string& path, const std::string& file) {
  std::vector<std::string> to = parts_of(path);
  std::vector<std::string> from = parts_of(file);
  from.pop_back();  // the file's own name
  if (to.empty() || from.empty() || to[0] != from[0]) {
    std::string whole = path;
    for (char& c : whole) c = c == '\\' ? '/' : c;
    return whole;
  }
  size_t same = 0;
  while (same < to.size() - 1 && same < from.size() && to[same] == from[same]) ++same;
  std::string out;
  for (size_t i = same; i < from.size(); ++i) out += "../";
  for (size_t i = same; i < to.size(); ++i) out += to[i] + (i + 1 < to.size() ? "/" : "");
  return out;
}

// The user's file written anew: the one there before kept as FILE.bak,
// the new one put in place in one step.
void write_keeping_backup(const std::string& path, const std::string& text) {
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
      !CopyFileA(path.c_str(), (path + ".bak").c_str(), FALSE))
    throw CommandError(path + ".bak: cannot write the backup");
  write_file_atomically(path, text, "golden file");
}

// The text of a module's observation, its sessions named as the file names
// its scenarios; 0, or the exit code for a module that cannot be used.
int observe_to_golden(const std::string& module, const diff::Options& options,
                      const std::vector<std::string>& entries, const CommandArgs& args,
                      const char* command, std::vector<diff::Observed>& seen, std::string& text) {
  if (int code = observe_in_children({module}, options, args, command, seen)) return code;
  diff::Golden g;
  g.seed = options.seed;
  g.operations = options.operations;
  g.scenarios = entries;
  g.gauge = options.gauge;
  std::map<std::string, std::string> names;
  for (size_t i = 0; i < entries.size(); ++i) names[options.scenarios[i]] = entries[i];
  for (int l = 0; l < 3; ++l) g.layers[l] = seen[size_t(l)];
  text = diff::golden_text(g, names);
  return EXIT_HELD;
}

int report_error(const char* command, const std::exception& e, int code) {
  std::string text = e.what();
  std::string own = std::string(command) + ": ";
  std::cerr << "panelhost: " << (text.rfind(own, 0) == 0 ? "" : own) << text << "\n";
  return code;
}

}  // namespace

int command_record(const CommandArgs& args) {
  diff::Options options;
  options.gauge = args.gauge;
  std::string module, golden;
  std::vector<std::string> entries;
  try {
    std::vector<std::string> words = read_command_words(
        "record", args.words,
        {{"-o", true, [&](const std::string& v) { golden = v; }, "a file"},
         {"--seed", true, [&](const std::string& v) { options.seed = parse_seed(v, "record"); }},
         {"--ops", true,
          [&](const std::string& v) { options.operations = parse_operations(v, "record"); }}},
        SIZE_MAX);
    if (words.empty() || golden.empty()) throw CommandError(usage_line("record"));
    module = words[0];
    options.scenarios.assign(words.begin() + 1, words.end());
    for (const std::string& s : options.scenarios) {
      read_scenario(s);
      entries.push_back(relative_to_file(s, golden));
    }
    read_module_file(module);
    if (!can_write_file(golden)) throw CommandError(golden + ": cannot write the golden file");
  } catch (const CommandError& e) {
    return report_error("record", e, EXIT_CANNOT_RUN);
  } catch (const HostError& e) {
    return report_error("record", e, EXIT_MODULE_FAILED);
  }
  std::vector<diff::Observed> seen;
  std::string text;
  if (int code = observe_to_golden(module, options, entries, args, "record", seen, text))
    return code;
  try {
    write_keeping_backup(golden, text);
  } catch (const CommandError& e) {
    return report_error("record", e, EXIT_CANNOT_RUN);
  }
  return EXIT_HELD;
}

int command_check(const CommandArgs& args) {
  std::string module, golden_path, dir;
  bool update = false;
  diff::Golden golden;
  diff::Options options;
  try {
    std::vector<std::string> words =
        read_command_words("check", args.words,
                           {{"-o", true, [&](const std::string& v) { dir = v; }, "a folder"},
                            {"--update", false, [&](const std::string&) { update = true; }}},
                           2);
    if (words.size() < 2) throw CommandError(usage_line("check"));
    module = words[0];
    golden_path = words[1];
    std::ifstream in(golden_path, std::ios::binary);
    if (!in) throw CommandError(golden_path + ": cannot open the golden file");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw CommandError(golden_path + ": cannot read the golden file");
    golden = diff::read_golden(text.str(), golden_path);
    options.seed = golden.seed;
    options.operations = golden.operations;
    // The gauge the file keeps, unless --gauge names another.
    options.gauge = args.gauge.empty() ? golden.gauge : args.gauge;
    for (const std::string& s : golden.scenarios) {
      std::string path = is_absolute(s) ? s : folder_of(golden_path) + s;
      read_scenario(path);
      options.scenarios.push_back(path);
    }
    read_module_file(module);
    if (!dir.empty()) CreateDirectoryA(dir.c_str(), nullptr);
  } catch (const CommandError& e) {
    return report_error("check", e, EXIT_CANNOT_RUN);
  } catch (const HostError& e) {
    return report_error("check", e, EXIT_MODULE_FAILED);
  }
  std::vector<diff::Observed> seen;
  std::string text;
  if (int code = observe_to_golden(module, options, golden.scenarios, args, "check", seen, text))
    return code;
  std::vector<diff::Finding> findings;
  try {
    // The module's side read back from its own text, as the file's is.
    diff::Golden now = diff::read_golden(text, module);
    for (auto f : {diff::compare_records(golden.layers[0], now.layers[0]),
                   diff::compare_pictures(golden.layers[1], now.layers[1], ""),
                   diff::compare_behaviour(golden.layers[2], now.layers[2])})
      findings.insert(findings.end(), f.begin(), f.end());
    // With -o, each picture that differs as the module draws it now.
    for (diff::Finding& f : findings) {
      if (dir.empty() || f.layer != "pictures") continue;
      for (const nlohmann::json& l : seen[1].lines) {
        if (l.value("t", "") != "picture" || l.value("where", "") != f.where) continue;
        f.picture = dir + "/" + f.where + ".png";
        write_png(diff::frame_of(l), f.picture);
      }
    }
    for (const diff::Finding& f : findings) std::cout << diff::finding_line(f) << "\n";
    if (update && !findings.empty()) {
      write_keeping_backup(golden_path, text);
      std::cout << golden_path << ": updated, the one before kept as " << golden_path << ".bak\n";
    }
  } catch (const CommandError& e) {
    return report_error("check", e, EXIT_CANNOT_RUN);
  } catch (const HostError& e) {
    return report_error("check", e, EXIT_CANNOT_RUN);
  }
  std::cout << std::flush;
  return findings.empty() || update ? EXIT_HELD : EXIT_MODULE_FAILED;
}

}  // namespace panelhost
