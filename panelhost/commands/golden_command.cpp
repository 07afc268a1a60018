// panelhost record and check: a module's behaviour kept as a golden file in
// its author's repository, and a module compared against it.
//
//   record MODULE.gau [SCENARIO.txt]... -o NAME.golden [--gauge NAME] [--seed N] [--ops N] [-q]
//   check MODULE.gau NAME.golden [--gauge NAME] [-o DIR] [--update] [-q] [-v]
//
// record observes the module as diff does (its records, its preview
// pictures, the scenarios given and the seeded session, of each of its
// gauges or the one --gauge names, which the file then names) and writes
// what it saw, with each scenario's text; check drives the module through
// the sessions the file holds, reads its observation back the same way, and
// prints each difference as diff does, the file's side first. Exit code 0
// the same (record: written); 1 different, or a file that is no module the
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
#include "diff/observers.h"
#include "script/scenario.h"
#include "support/atomic_file.h"
#include "support/encoding.h"
#include "support/png.h"
#include "support/temp_file.h"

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
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(wide(path).c_str(), MAX_PATH * 4, full, nullptr);
  std::string p = n && n < MAX_PATH * 4 ? utf8(std::wstring_view(full, n)) : path;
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

// A whole file's bytes; `what` names it in the line for one that cannot be
// read: "x.golden: cannot open the golden file".
std::string read_whole(const std::string& path, const std::string& what) {
  std::ifstream in(wide(path).c_str(), std::ios::binary);
  if (!in) throw CommandError(path + ": cannot open the " + what);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw CommandError(path + ": cannot read the " + what);
  return text.str();
}

// The scenarios a golden file keeps, each written to a file of its own in
// the temporary folder for the observing processes to read, and removed
// with this.
class ScenarioFiles {
 public:
  ScenarioFiles() = default;
  ScenarioFiles(const ScenarioFiles&) = delete;
  ScenarioFiles& operator=(const ScenarioFiles&) = delete;
  ~ScenarioFiles() {
    for (const std::string& p : paths_) DeleteFileW(wide(p).c_str());
  }
  const std::string& add(const std::string& text) {
    std::string path = temp_path("panelhost-check-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(paths_.size()) + ".txt");
    paths_.push_back(path);
    write_file_atomically(path, text, "scenario's copy");
    return paths_.back();
  }

 private:
  std::vector<std::string> paths_;
};

// The user's file written anew: the one there before kept as FILE.bak,
// the new one put in place in one step.
void write_keeping_backup(const std::string& path, const std::string& text) {
  if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES &&
      !CopyFileW(wide(path).c_str(), wide(path + ".bak").c_str(), FALSE))
    throw CommandError(path + ".bak: cannot write the backup");
  write_file_atomically(path, text, "golden file");
}

// The text of a module's observation, its sessions named as the file names
// its scenarios; 0, or the exit code for a module that cannot be used.
int observe_to_golden(const std::string& module, const diff::Options& options,
                      const std::vector<std::string>& entries, const CommandArgs& args,
                      const char* command, std::vector<diff::Observed>& seen, std::string& text) {
  if (int code = diff::observe_in_children({module}, options, args.timeout_ms, command, seen))
    return code;
  diff::Golden g;
  g.seed = options.seed;
  g.operations = options.operations;
  g.scenarios = entries;
  for (const std::string& s : options.scenarios)
    g.scenario_texts.push_back(diff::text_lines(read_whole(s, "scenario")));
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
  bool quiet = false;
  try {
    std::vector<std::string> words = read_command_words(
        "record", args.words,
        {{"-o", true, [&](const std::string& v) { golden = v; }, "a file"},
         quiet_option(quiet),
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
  if (!quiet)
    std::cout << "wrote " << golden << " "
              << sessions_said(options.scenarios.size(), options.operations) << std::endl;
  return EXIT_HELD;
}

int command_check(const CommandArgs& args) {
  std::string module, golden_path, dir, golden_text;
  bool update = false, quiet = false, verbose = false;
  diff::Golden golden;
  diff::Options options;
  ScenarioFiles copies;
  try {
    std::vector<std::string> words =
        read_command_words("check", args.words,
                           {{"-o", true, [&](const std::string& v) { dir = v; }, "a folder"},
                            {"--update", false, [&](const std::string&) { update = true; }},
                            quiet_option(quiet),
                            {"-v", false, [&](const std::string&) { verbose = true; }}},
                           2);
    if (words.size() < 2) throw CommandError(usage_line("check"));
    module = words[0];
    golden_path = words[1];
    if (is_module_file(golden_path)) {
      // The two the wrong way round: say which is which.
      std::ifstream first(wide(module).c_str(), std::ios::binary);
      std::string head(32, '\0');
      first.read(head.data(), std::streamsize(head.size()));
      head.resize(size_t(first.gcount()));
      if (diff::looks_golden(head))
        throw CommandError(golden_path + " is the module and " + module +
                           " the golden file: the module comes first (check MODULE.gau "
                           "NAME.golden)");
      throw CommandError(golden_path + ": a module, not a golden file");
    }
    golden_text = read_whole(golden_path, "golden file");
    golden = diff::read_golden(golden_text, golden_path);
    options.seed = golden.seed;
    options.operations = golden.operations;
    // The gauge the file keeps, unless --gauge names another.
    options.gauge = args.gauge.empty() ? golden.gauge : args.gauge;
    for (size_t i = 0; i < golden.scenarios.size(); ++i) {
      const std::string& s = golden.scenarios[i];
      std::string text, name;
      if (i < golden.scenario_texts.size()) {
        text = diff::lines_text(golden.scenario_texts[i]);
        name = golden_path + ": scenario " + s;
      } else {
        // Format 1 keeps only the scenario's name, relative to the file.
        name = is_absolute(s) ? s : folder_of(golden_path) + s;
        text = read_whole(name, "scenario");
      }
      std::istringstream in(text);
      parse_scenario(in, name);
      options.scenarios.push_back(copies.add(text));
    }
    read_module_file(module);
    if (!dir.empty()) CreateDirectoryW(wide(dir).c_str(), nullptr);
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
    // The module's side read back from its own text, as the file's is; the
    // same text reads back as the file did.
    diff::Golden read_back;
    const diff::Golden& now =
        text == golden_text ? golden : (read_back = diff::read_golden(text, module));
    for (auto f : {diff::compare_records(golden.layers[0], now.layers[0]),
                   diff::compare_pictures(golden.layers[1], now.layers[1], ""),
                   diff::compare_behaviour(golden.layers[2], now.layers[2])})
      findings.insert(findings.end(), f.begin(), f.end());
    // With -o, each picture that differs as the module draws it now.
    int pictures = 0;
    for (diff::Finding& f : findings) {
      if (dir.empty() || f.layer != "pictures") continue;
      for (const nlohmann::json& l : seen[1].lines) {
        if (l.value("t", "") != "picture" || l.value("where", "") != f.where) continue;
        f.picture = dir + "/" + f.where + ".png";
        write_png(diff::frame_of(l), f.picture);
        ++pictures;
      }
    }
    for (const diff::Finding& f : findings) std::cout << diff::finding_line(f) << "\n";
    if (pictures && !quiet)
      std::cout << "wrote " << pictures << (pictures == 1 ? " picture" : " pictures") << " into "
                << dir << "\n";
    // A file of an older format is written anew in this one, the same or not.
    if (update && (!findings.empty() || golden.version < diff::GOLDEN_VERSION)) {
      write_keeping_backup(golden_path, text);
      if (!quiet)
        std::cout << "wrote " << golden_path << " "
                  << sessions_said(options.scenarios.size(), options.operations)
                  << ", the one before kept as " << golden_path << ".bak\n";
    } else if (findings.empty() && verbose) {
      std::cout << "the same: " << module << " behaves as " << golden_path
                << " says, in records, pictures and behaviour "
                << sessions_said(options.scenarios.size(), options.operations) << "\n";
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
