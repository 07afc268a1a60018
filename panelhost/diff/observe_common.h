// What diff's observing processes share: a line written, bytes as hex,
// faults as JSON, and a call into the module with its fault caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "core/panel_host.h"
#include "faults.h"
#include "support/json_text.h"

namespace panelhost::diff {

// A line whole, in one write, and handed on at once: a process that ends
// abruptly leaves every line before it.
inline void emit(std::ostream& out, const nlohmann::json& line) {
  std::string text = json_text(line);
  text += '\n';
  out.write(text.data(), std::streamsize(text.size()));
  out.flush();
}

std::string to_hex(const uint8_t* bytes, size_t n);

inline nlohmann::json fault_json(const FaultText& f) {
  return {{"kind", f.kind}, {"text", f.text}};
}

// What went wrong in a call into the module, or in the host's work for it.
template <typename F>
std::optional<FaultText> faulting(const std::string& module, F&& body) {
  try {
    body();
  } catch (const ModuleFault& e) {
    return fault_of(e.fault);
  } catch (const HostError& e) {
    return host_error_of(e.what(), module);
  }
  return std::nullopt;
}

// The records layer (observe_records.cpp): every field of the module's
// records and its bitmaps; of each gauge's (its header, chain and mouse
// list), or of the one `gauge` names.
void observe_records(const std::string& module, const std::string& gauge,
                     const HostOptions& options, std::ostream& out);

}  // namespace panelhost::diff
