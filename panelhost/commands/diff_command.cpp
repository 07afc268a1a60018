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

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "diff/compare.h"
#include "diff/observers.h"
#include "script/scenario.h"
#include "support/encoding.h"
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
    for (size_t i = 0; i < args.words.size(); ++i) {
      const std::string& w = args.words[i];
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.words.size()) throw CommandError("diff: " + w + " needs a value");
        return args.words[++i];
      };
      if (w == "-o") {
        dir = value();
      } else if (w == "--seed") {
        options.seed = parse_seed(value(), "diff");
      } else if (w == "--ops") {
        options.operations = parse_operations(value(), "diff");
      } else if (w == "--json") {
        json_out = true;
      } else if (w == "-q") {
        quiet = true;
      } else if (w == "-v") {
        verbose = true;
      } else if (w == "--observe") {
        observe = value();
      } else if (w.size() > 1 && w[0] == '-') {
        throw CommandError("diff: unknown option " + w);
      } else if (modules.size() < 2 && (observe.empty() || modules.empty())) {
        modules.push_back(w);
      } else {
        options.scenarios.push_back(w);
      }
    }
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
  } catch (const CommandError& e) {
    std::string text = e.what();
    // Its own lines start "diff: "; a file's start with the file.
    std::cerr << "panelhost: " << (text.rfind("diff: ", 0) == 0 ? "" : "diff: ") << text << "\n";
    return EXIT_CANNOT_RUN;
  } catch (const HostError& e) {
    std::cerr << "panelhost: diff: " << e.what() << "\n";
    return EXIT_MODULE_FAILED;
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
    std::cerr << "panelhost: diff: " << e.what() << "\n";
    return EXIT_CANNOT_RUN;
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
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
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
                << sessions_said(options.scenarios.size(), options.operations) << "\n";
    std::cout << std::flush;
  }
  return findings.empty() ? EXIT_HELD : EXIT_MODULE_FAILED;
}

}  // namespace panelhost
