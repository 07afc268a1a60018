// panelhost run: a scenario, start to finish, on the gauge of a module.
#include <iostream>

#include "commands.h"
#include "script/scenario.h"
#include "support/numbers.h"

namespace panelhost {

// The exit code follows the scenario's expectations: 0 when the result passed, 1 when it did not.
// Arguments and script are read before the host exists, so a CommandError from either leaves
// nothing loaded.
int command_run(const CommandArgs& args) {
  std::vector<std::pair<uint32_t, double>> vars;
  DrawnSize pictures;
  std::vector<std::string> named = read_command_words(
      "run", args.words,
      {{"--set", true,
        [&](const std::string& v) {
          Setting set = parse_set_option(v, "run");
          vars.push_back({set.id, set.value});
        },
        "ID=VALUE"},
       {"--size", true, [&](const std::string& v) { pictures = parse_size(v, "run"); }, "WxH"}},
      2);
  // Words left out become empty strings, so the two checks below can say which one is missing.
  std::string module = named.size() > 0 ? named[0] : "";
  std::string script = named.size() > 1 ? named[1] : "";
  if (module.empty()) throw CommandError("run: no module named");
  if (script.empty()) throw CommandError("run: no scenario named (run MODULE.gau SCENARIO.txt)");

  // Given the other way round, the module's bytes would be read as a
  // script.
  if (is_module_file(script) && !is_module_file(module))
    throw CommandError("run: " + script + " is the module and " + module +
                       " the scenario: the module comes first (run MODULE.gau SCENARIO.txt)");
  // The whole script is checked before the module is touched.
  const Scenario scenario = read_scenario(script);

  HostOptions options = args.host_options();
  // Settled before the host is built, since the host takes its gauge from these options.
  options.gauge = scenario_gauge(scenario, args.gauge);
  PanelHost host(options);
  host.load(module);
  // Set after the load and before start(), so the values are in place when the gauge starts. Two
  // settings of one ID are applied in the order given, the later last.
  for (const auto& [id, value] : vars) host.set_var(id, value);
  host.start();
  // Stays empty without --trace, and run_scenario is handed the empty function.
  std::function<void(const ScenarioCommand&)> on_command;
  if (args.trace) {
    on_command = [&](const ScenarioCommand& c) {
      std::cout << scenario.name << ":" << c.line << ": " << c.text << "\n" << std::flush;
    };
  }
  const ScenarioResult result = run_scenario(host, scenario, on_command, pictures);
  // The result is read after the unload, so it must hold nothing that points into the module.
  host.kill();
  host.unload();

  for (const ExpectationFailure& f : result.failures) {
    std::cerr << scenario.name << ":" << f.line << ": expected " << f.expected << "; " << f.actual
              << "\n";
  }
  // The noun follows the total, not the failures: "1 of 3 expectations failed".
  const char* noun = result.expectations == 1 ? " expectation" : " expectations";
  if (result.passed()) {
    std::cout << scenario.name << ": " << result.expectations << noun << " met\n";
    return 0;
  }
  std::cout << scenario.name << ": " << result.failures.size() << " of " << result.expectations
            << noun << " failed\n";
  return 1;
}

}  // namespace panelhost
