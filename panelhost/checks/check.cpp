#include "check.h"

namespace panelhost {

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : sep) + p;
  return s;
}

StagedModule::StagedModule(const std::string& module, const CheckOptions& options, Stage stage)
    : host(options.host_options()) {
  host.load(module);
  contract = std::make_unique<Contract>(host);
  if (stage >= INSTALLED) {
    host.query();
    host.install();
  }
  if (stage >= STARTED) host.initialize();
}

}  // namespace panelhost
