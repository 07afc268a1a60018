// Libraries held loaded for a while, as the simulator's process holds the
// system libraries a module imports: a module loaded meanwhile finds them
// there, so what is measured is the module's own load and unload.
#pragma once

#include <string>
#include <vector>

namespace panelhost {

class PinnedLibraries {
 public:
  PinnedLibraries() = default;
  // Loads each library named; one the system does not find is passed over.
  explicit PinnedLibraries(const std::vector<std::string>& dlls);
  // Holds as well each library loaded at these handles, loading none
  // (whatever loaded them answers for how long that took); one held
  // already is not held twice.
  void hold(const std::vector<void*>& loaded);
  ~PinnedLibraries();
  PinnedLibraries(const PinnedLibraries&) = delete;
  PinnedLibraries& operator=(const PinnedLibraries&) = delete;

 private:
  std::vector<void*> handles_;
};

}  // namespace panelhost
