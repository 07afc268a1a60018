// panelhost check MODULE.gau NAME.golden: whether the module still behaves
// as its golden file says. It drives the module through the sessions the
// file holds, reads its observation back the same way, and prints each
// difference as diff does, the file's side first (diff/golden_run.h). Exit
// code 0 the same; 1 different, or a file that is no module the host can
// use; 2 the command could not do its job (a bad argument, a file that
// cannot be read or written, a golden file of another format).
#include <iostream>

#include "commands.h"
#include "diff/golden_run.h"
#include "support/error_exit.h"

namespace panelhost {

int command_check(const CommandArgs& args) {
  return exit_code_of({"check"}, std::cerr, [&] {
    diff::CheckRun run;
    run.gauge = args.gauge;
    std::vector<std::string> words = read_command_words(
        "check", args.words,
        {{"-o", true, [&](const std::string& v) { run.pictures = v; }, "a folder"},
         {"--update", false, [&](const std::string&) { run.update = true; }},
         quiet_option(run.quiet),
         {"-v", false, [&](const std::string&) { run.verbose = true; }}},
        2);
    if (words.size() < 2) throw CommandError(usage_line("check"));
    run.module = words[0];
    run.golden = words[1];
    run.timeout_ms = args.timeout_ms;
    return diff::check_golden(run, std::cout);
  });
}

}  // namespace panelhost
