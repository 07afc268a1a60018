#pragma once

#include <stdexcept>
#include <string>

namespace panelhost {

// What the panel host reports when a module cannot be loaded or misbehaves:
// one line, fit for stderr.
struct HostError : std::runtime_error {
  explicit HostError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace panelhost
