#include "golden_run.h"

#include <windows.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "core/module_image.h"
#include "golden.h"
#include "observers.h"
#include "script/scenario.h"
#include "support/encoding.h"
#include "support/host_error.h"
#include "support/paths.h"
#include "support/png.h"
#include "support/temp_file.h"
#include "support/whole_file.h"

namespace panelhost::diff {
namespace {

std::vector<std::string> parts_of(const std::string& path) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(wide(path).c_str(), MAX_PATH * 4, full, nullptr);
  std::string p = n && n < MAX_PATH * 4 ? utf8(std::wstring_view(full, n)) : path;
  std::vector<std::string> parts;
  std::string part;
  for (char c : p + "/") {
    if (!is_path_separator(c)) {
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
int observe_to_golden(const std::string& module, const Options& options,
                      const std::vector<std::string>& entries, uint32_t timeout_ms,
                      const char* command, std::vector<Observed>& seen, std::string& text,
                      std::ostream& errors) {
  if (int code = observe_in_children({module}, options, timeout_ms, command, seen, errors))
    return code;
  Golden g;
  g.seed = options.seed;
  g.operations = options.operations;
  g.scenarios = entries;
  for (const std::string& s : options.scenarios)
    g.scenario_texts.push_back(text_lines(read_whole(s, "scenario")));
  g.gauge = options.gauge;
  std::map<std::string, std::string> names;
  for (size_t i = 0; i < entries.size(); ++i) names[options.scenarios[i]] = entries[i];
  for (int l = 0; l < 3; ++l) g.layers[l] = seen[size_t(l)];
  text = golden_text(g, names);
  return EXIT_HELD;
}

// The golden file named, checked to be one: a module in its place is said
// so, and the two the wrong way round are said which is which. Its head is
// read; its text, and where its layers start, are handed back.
Golden read_golden_file(const std::string& path, const std::string& module, std::string& text,
                        GoldenPlace& layers) {
  if (is_module_file(path)) {
    std::ifstream first(wide(module).c_str(), std::ios::binary);
    std::string head(32, '\0');
    first.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(first.gcount()));
    if (looks_golden(head))
      throw CommandError(path + " is the module and " + module +
                         " the golden file: the module comes first (check MODULE.gau "
                         "NAME.golden)");
    throw CommandError(path + ": a module, not a golden file");
  }
  text = read_whole(path, "golden file");
  return read_golden_head(text, path, layers);
}

// A golden file's layers, most of its text, read on a thread of their own
// while the module is observed. wait() waits for them, and throws what
// reading them threw: the first thing wrong with the file is the one line
// the command ends with, as if it had been read whole before anything else.
class LayersReading {
 public:
  LayersReading(const std::string& text, const std::string& name, GoldenPlace layers,
                Golden& golden)
      : thread_([&text, &name, layers, &golden, this] {
          try {
            read_golden_layers(text, name, layers, golden);
          } catch (...) {
            failed_ = std::current_exception();
          }
        }) {}
  ~LayersReading() {
    if (thread_.joinable()) thread_.join();
  }
  LayersReading(const LayersReading&) = delete;
  LayersReading& operator=(const LayersReading&) = delete;

  void wait() {
    if (thread_.joinable()) thread_.join();
    if (failed_) std::rethrow_exception(failed_);
  }

 private:
  std::exception_ptr failed_;
  std::thread thread_;
};

}  // namespace

std::string sessions_said(size_t scenarios, uint32_t steps) {
  std::string out = "(";
  out += std::to_string(scenarios);
  out += scenarios == 1 ? " scenario, " : " scenarios, ";
  out += std::to_string(steps);
  out += steps == 1 ? " random step)" : " random steps)";
  return out;
}

int record_golden(const RecordRun& run, std::ostream& out) {
  std::vector<std::string> entries;
  for (const std::string& s : run.options.scenarios) {
    read_scenario(s);
    entries.push_back(relative_to_file(s, run.golden));
  }
  read_module_file(run.module);
  if (!can_write_file(run.golden))
    throw CommandError(run.golden + ": cannot write the golden file");
  std::vector<Observed> seen;
  std::string text;
  if (int code = observe_to_golden(run.module, run.options, entries, run.timeout_ms, "record", seen,
                                   text, std::cerr))
    return code;
  write_keeping_backup(run.golden, text);
  if (!run.quiet)
    out << "wrote " << run.golden << " "
        << sessions_said(run.options.scenarios.size(), run.options.operations) << std::endl;
  return EXIT_HELD;
}

int check_golden(const CheckRun& run, std::ostream& out) {
  std::string golden_text;
  GoldenPlace layers_at;
  Golden golden = read_golden_file(run.golden, run.module, golden_text, layers_at);
  LayersReading layers(golden_text, run.golden, layers_at, golden);
  Options options;
  options.seed = golden.seed;
  options.operations = golden.operations;
  // The gauge the file keeps, unless --gauge names another.
  options.gauge = run.gauge.empty() ? golden.gauge : run.gauge;
  const std::string& dir = run.pictures;
  std::vector<Observed> seen;
  std::string text;
  std::ostringstream trouble;
  int code = EXIT_HELD;
  try {
    ScenarioFiles copies;
    for (size_t i = 0; i < golden.scenarios.size(); ++i) {
      const std::string& s = golden.scenarios[i];
      std::string scenario, name;
      if (i < golden.scenario_texts.size()) {
        scenario = lines_text(golden.scenario_texts[i]);
        name = run.golden + ": scenario " + s;
      } else {
        // Format 1 keeps only the scenario's name, relative to the file.
        name = path_beside(run.golden, s);
        scenario = read_whole(name, "scenario");
      }
      std::istringstream in(scenario);
      parse_scenario(in, name);
      options.scenarios.push_back(copies.add(scenario));
    }
    read_module_file(run.module);
    if (!dir.empty()) CreateDirectoryW(wide(dir).c_str(), nullptr);
    code = observe_to_golden(run.module, options, golden.scenarios, run.timeout_ms, "check", seen,
                             text, trouble);
  } catch (...) {
    layers.wait();  // the file's own fault first
    throw;
  }
  layers.wait();
  if (code) {
    std::cerr << trouble.str();
    return code;
  }
  std::vector<Finding> findings;
  try {
    // The module's side read back from its own text, as the file's is; the
    // same text reads back as the file did.
    Golden read_back;
    const Golden& now = text == golden_text ? golden : (read_back = read_golden(text, run.module));
    for (auto f : {compare_records(golden.layers[0], now.layers[0]),
                   compare_pictures(golden.layers[1], now.layers[1], ""),
                   compare_behaviour(golden.layers[2], now.layers[2])})
      findings.insert(findings.end(), f.begin(), f.end());
    // With -o, each picture that differs as the module draws it now.
    int pictures = 0;
    for (Finding& f : findings) {
      if (dir.empty() || f.layer != "pictures") continue;
      for (const nlohmann::json& l : seen[1].lines) {
        if (l.value("t", "") != "picture" || l.value("where", "") != f.where) continue;
        f.picture = dir + "/" + f.where + ".png";
        write_png(frame_of(l), f.picture);
        ++pictures;
      }
    }
    for (const Finding& f : findings) out << finding_line(f) << "\n";
    if (pictures && !run.quiet)
      out << "wrote " << pictures << (pictures == 1 ? " picture" : " pictures") << " into " << dir
          << "\n";
    // A file of an older format is written anew in this one, the same or not.
    if (run.update && (!findings.empty() || golden.version < GOLDEN_VERSION)) {
      write_keeping_backup(run.golden, text);
      if (!run.quiet)
        out << "wrote " << run.golden << " "
            << sessions_said(options.scenarios.size(), options.operations)
            << ", the one before kept as " << run.golden << ".bak\n";
    } else if (findings.empty() && run.verbose) {
      out << "the same: " << run.module << " behaves as " << run.golden
          << " says, in records, pictures and behaviour "
          << sessions_said(options.scenarios.size(), options.operations) << "\n";
    }
  } catch (const CommandError&) {
    throw;
  } catch (const HostError& e) {
    // Once the module has been observed, what fails is the command's own.
    throw CommandError(e.what());
  }
  out << std::flush;
  return findings.empty() || run.update ? EXIT_HELD : EXIT_MODULE_FAILED;
}

}  // namespace panelhost::diff
