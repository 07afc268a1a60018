// panelhost run: a scenario, start to finish, on the gauge of a module.
#include <iostream>

#include "commands.h"
#include "core/numbers.h"
#include "script/scenario.h"

namespace panelhost {

int command_run(const CommandArgs& args) {
  std::string module, script;
  std::vector<std::pair<uint32_t, double>> vars;
  const std::vector<std::string>& w = args.words;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "--set") {
      if (i + 1 >= w.size()) throw HostError("run: --set needs ID=VALUE");
      const std::string& setting = w[++i];
      std::optional<Setting> set = parse_setting(setting);
      if (!set) throw HostError("run: --set takes ID=VALUE, such as 0x350=1, not " + setting);
      vars.push_back({set->id, set->value});
    } else if (w[i].size() > 1 && w[i][0] == '-') {
      throw HostError("run: unknown option " + w[i]);
    } else if (module.empty()) {
      module = w[i];
    } else if (script.empty()) {
      script = w[i];
    } else {
      throw HostError("run: unexpected argument " + w[i]);
    }
  }
  if (module.empty()) throw HostError("run: no module named");
  if (script.empty()) throw HostError("run: no scenario named (run MODULE.gau SCENARIO.txt)");

  // The whole script is checked before the module is touched.
  const Scenario scenario = read_scenario(script);

  PanelHost host(args.host_options());
  host.load(module);
  for (const auto& [id, value] : vars) host.set_var(id, value);
  host.start();
  std::function<void(const ScenarioCommand&)> on_command;
  if (args.trace) {
    on_command = [&](const ScenarioCommand& c) {
      std::cout << scenario.name << ":" << c.line << ": " << c.text << "\n" << std::flush;
    };
  }
  const ScenarioResult result = run_scenario(host, scenario, on_command);
  host.kill();
  host.unload();

  for (const ExpectationFailure& f : result.failures) {
    std::cerr << scenario.name << ":" << f.line << ": expected " << f.expected << "; " << f.actual
              << "\n";
  }
  if (result.passed()) {
    std::cout << scenario.name << ": " << result.expectations << " expectations met\n";
    return 0;
  }
  std::cout << scenario.name << ": " << result.failures.size() << " of " << result.expectations
            << " expectations failed\n";
  return 1;
}

}  // namespace panelhost
