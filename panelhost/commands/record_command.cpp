// panelhost record MODULE.gau [SCENARIO.txt]... -o NAME.golden: a module's
// behaviour kept as a golden file in its author's repository, for review.
// It observes the module as diff does (its records, its preview pictures,
// the scenarios given and the seeded session, of each of its gauges or the
// one --gauge names, which the file then names) and writes what it saw,
// with each scenario's text (diff/golden_run.h). Exit code 0 written; 1 a
// file that is no module the host can use; 2 the command could not do its
// job (a bad argument, a file that cannot be read or written).
#include <iostream>

#include "commands.h"
#include "diff/golden_run.h"
#include "support/error_exit.h"

namespace panelhost {

int command_record(const CommandArgs& args) {
  return exit_code_of({"record"}, std::cerr, [&] {
    diff::RecordRun run;
    run.options.gauge = args.gauge;
    std::vector<std::string> words = read_command_words(
        "record", args.words,
        {{"-o", true, [&](const std::string& v) { run.golden = v; }, "a file"},
         quiet_option(run.quiet),
         {"--seed", true,
          [&](const std::string& v) { run.options.seed = parse_seed(v, "record"); }},
         {"--ops", true,
          [&](const std::string& v) { run.options.operations = parse_operations(v, "record"); }}},
        SIZE_MAX);
    if (words.empty() || run.golden.empty()) throw CommandError(usage_line("record"));
    run.module = words[0];
    run.options.scenarios.assign(words.begin() + 1, words.end());
    run.timeout_ms = args.timeout_ms;
    return diff::record_golden(run, std::cout);
  });
}

}  // namespace panelhost
