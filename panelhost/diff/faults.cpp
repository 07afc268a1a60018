/*
 * Words a fault so that two builds can be compared, and carries a fault through JSON and back.
 * Both ways use one table of words, indexed by the kind: fault_record writes the word, and
 * fault_from_record searches the table for it. Hangs and host errors lose the module's name from
 * the front of their message.
 */
#include "faults.h"

#include <iterator>

namespace panelhost::diff {

namespace {

// diff's word for each kind of fault, by FaultKind, in its order.
constexpr const char* FAULT_KINDS[] = {
    "crash",      "call outside the module", "illegal call", "unbalanced stack", "hang",
    "not called", "service failure",
};
// This checks the number of words, not their order: a new kind needs its word at the same position
// as in FaultKind.
static_assert(sizeof FAULT_KINDS / sizeof FAULT_KINDS[0] == size_t(FaultKind::SERVICE_FAILURE) + 1,
              "a word for every kind");

const char* kind_word(FaultKind kind) { return FAULT_KINDS[size_t(kind)]; }

}  // namespace

FaultText fault_of(const Fault& f) {
  // Without the addresses, which differ between builds and say nothing the
  // kind does not.
  std::string name = call_name(f.call);
  const char* kind = kind_word(f.kind);
  switch (f.kind) {
    case FaultKind::CRASH:
      return {kind, name + " crashed: " + f.detail};
    case FaultKind::OUTSIDE_MODULE:
      return {kind, name + " points outside the module"};
    case FaultKind::HANG:
      return {kind, name + " did not return"};
    // These kinds keep the fault's own message.
    case FaultKind::ILLEGAL_POSITION:
    case FaultKind::UNBALANCED_STACK:
    case FaultKind::NOT_CALLED:
    case FaultKind::SERVICE_FAILURE:
      break;
  }
  return {kind, f.message()};
}

FaultText host_error_of(const std::string& message, const std::string& module) {
  std::string text = message;
  // Cuts the name only at the very start: with module "a.gau", "a.gau: bad list" becomes "bad
  // list".
  if (text.rfind(module + ": ", 0) == 0) text.erase(0, module.size() + 2);
  return {"host error", text};
}

FaultText hang_of(const Fault& hang, const std::string& module) {
  return {kind_word(FaultKind::HANG), host_error_of(hang.message(), module).text};
}

nlohmann::json fault_record(const Fault& f) {
  return {{"kind", kind_word(f.kind)},
          {"call", call_name(f.call)},
          {"detail", f.detail},
          {"address", f.address},
          {"position", f.position}};
}

// Looks names up one by one, counting calls from 0 to UNSERVED_POSITION. An unknown kind or call
// gives null rather than a guess.
std::optional<Fault> fault_from_record(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  Fault f;
  std::string kind = record.value("kind", ""), call = record.value("call", "");
  size_t k = 0;
  while (k < std::size(FAULT_KINDS) && kind != FAULT_KINDS[k]) ++k;
  int c = 0;
  while (c <= int(Call::UNSERVED_POSITION) && call != call_name(Call(c))) ++c;
  if (k == std::size(FAULT_KINDS) || c > int(Call::UNSERVED_POSITION)) return std::nullopt;
  f.kind = FaultKind(k);
  f.call = Call(c);
  f.detail = record.value("detail", "");
  f.address = record.value("address", 0u);
  f.position = record.value("position", 0u);
  return f;
}

}  // namespace panelhost::diff
