// panelhost diff A.gau B.gau [SCENARIO.txt]...: whether two modules are
// the same gauge as a host sees them, in three layers (records, pictures,
// behaviour), one line per difference, A's side then B's; every gauge of
// the modules, or the one --gauge names. Each module is
// observed in a child process of its own per layer, side by side
// (diff/observers.h), so a module that crashes or hangs there is a
// difference, not the end of diff.
// Exit code 0 the same; 1 different, or a file that is no module the host can
// use; 2 the command could not do its job (a bad argument, a file that
// cannot be opened, a malformed scenario).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "diff/compare.h"
#include "diff/golden_run.h"
#include "diff/observers.h"
#include "script/scenario.h"
#include "support/encoding.h"
#include "support/error_exit.h"
#include "support/json_text.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

// Every step's observations are held to compare them: this many keep that
// within a 32-bit process.
constexpr uint32_t MAX_OPERATIONS = 50000;

}  // namespace

uint32_t parse_operations(const std::string& text, const char* command) {
  std::optional<uint32_t> n = parse_u32(text);
  if (!n || !*n || *n > MAX_OPERATIONS)
    throw CommandError(std::string(command) + ": --ops takes a whole number from 1 to " +
                       std::to_string(MAX_OPERATIONS) + ", not " + text);
  return *n;
}

int command_diff(const CommandArgs& args) {
  diff::Options options;
  options.gauge = args.gauge;
  std::vector<std::string> modules;
  std::string dir, observe;
  bool json_out = false, quiet = false, verbose = false;
  try {
    std::vector<std::string> words = read_command_words(
        "diff", args.words,
        {{"-o", true, [&](const std::string& v) { dir = v; }},
         {"--seed", true, [&](const std::string& v) { options.seed = parse_seed(v, "diff"); }},
         {"--ops", true,
          [&](const std::string& v) { options.operations = parse_operations(v, "diff"); }},
         {"--json", false, [&](const std::string&) { json_out = true; }},
         quiet_option(quiet),
         {"-v", false, [&](const std::string&) { verbose = true; }},
         {"--observe", true, [&](const std::string& v) { observe = v; }}},
        SIZE_MAX);
    // Two modules and their scenarios; an observing process is handed one.
    size_t n = std::min<size_t>(words.size(), observe.empty() ? 2 : 1);
    modules.assign(words.begin(), words.begin() + n);
    options.scenarios.assign(words.begin() + n, words.end());
    if (!observe.empty()) {
      if (modules.empty()) throw CommandError("diff: no module named");
      return diff::run_observer(observe, modules[0], options, args.host_options());
    }
    if (modules.size() < 2) throw CommandError(usage_line("diff"));
    // Everything that can be judged before a module runs: the scenarios
    // whole, each file a gauge module.
    for (const std::string& s : options.scenarios) read_scenario(s);
    for (const std::string& m : modules) read_module_file(m);
    if (!dir.empty()) CreateDirectoryW(wide(dir).c_str(), nullptr);
  } catch (const HostError& e) {
    return error_exit({"diff"}, e, std::cerr);
  }

  auto started = std::chrono::steady_clock::now();
  std::vector<diff::Observed> seen;
  if (int code = diff::observe_in_children(modules, options, args.timeout_ms, "diff", seen))
    return code;

  std::vector<diff::Finding> findings;
  try {
    for (auto f :
         {diff::compare_records(seen[0], seen[1]), diff::compare_pictures(seen[2], seen[3], dir),
          diff::compare_behaviour(seen[4], seen[5])})
      findings.insert(findings.end(), f.begin(), f.end());
  } catch (const HostError& e) {
    // Writing a difference picture: the command's own trouble.
    return error_exit({"diff", EXIT_CANNOT_RUN}, e, std::cerr);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (json_out) {
    nlohmann::ordered_json out = {{"a", modules[0]},
                                  {"b", modules[1]},
                                  {"same", findings.empty()},
                                  {"seed", options.seed},
                                  {"operations", options.operations},
                                  {"seconds", seconds},
                                  {"findings", nlohmann::ordered_json::array()}};
    for (const diff::Finding& f : findings) out["findings"].push_back(diff::finding_json(f));
    std::cout << json_text(out, 2) << std::endl;
  } else {
    // diff(1)'s silence for the same, unless asked (-v); a line for the
    // pictures written (-o), unless asked not to (-q).
    int pictures = 0;
    for (const diff::Finding& f : findings) {
      std::cout << diff::finding_line(f) << "\n";
      if (!f.picture.empty()) ++pictures;
    }
    if (pictures && !quiet)
      std::cout << "wrote " << pictures << (pictures == 1 ? " picture" : " pictures") << " into "
                << dir << "\n";
    if (findings.empty() && verbose)
      std::cout << "the same: " << modules[0] << " and " << modules[1]
                << " are the same gauge in records, pictures and behaviour "
                << diff::sessions_said(options.scenarios.size(), options.operations) << "\n";
    std::cout << std::flush;
  }
  return findings.empty() ? EXIT_HELD : EXIT_MODULE_FAILED;
}

}  // namespace panelhost
