// validate's binary checks: the module's file as the loader reads it.
#include <windows.h>

#include "check.h"
#include "support/pe_file.h"

namespace panelhost {
namespace {

using Button = PanelHost::MouseButton;

// Gathers every fault before failing, so one run names them all. With both names present, no
// others, a base of 1 and no empty slot, the ordinals can only be 1 and 2.
CheckOutcome check_exports(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  std::vector<std::string> wrong;
  for (const char* name : {"Linkage", "ImportTable"}) {
    const PeExport* e = pe.find_export(name);
    if (!e) {
      // Both names are looked up as data because a host reads them as tables through their
      // address; one exported as code is reported apart from one that is absent.
      wrong.push_back(std::string(name) + " is not exported");
    } else if (!e->is_data) {
      wrong.push_back(std::string(name) + " is exported as code");
    }
  }
  for (const PeExport& e : pe.exports) {
    if (e.name != "Linkage" && e.name != "ImportTable")
      wrong.push_back("it also exports " + (e.name.empty() ? "an unnamed entry" : e.name));
  }
  // A slot for each export and no other, from ordinal 1: an empty slot is
  // an export a host walking the table by ordinal finds with no address.
  if (pe.export_ordinal_base != 1 && !pe.exports.empty())
    wrong.push_back("its ordinals start at " + std::to_string(pe.export_ordinal_base) +
                    "; they must start at 1");
  // Slots are counted from the ordinal base up to the highest ordinal, so exports at ordinals 1
  // and 3 make three slots for two exports, and the check fails.
  if (pe.export_slot_count > pe.exports.size())
    wrong.push_back("its export table has " + std::to_string(pe.export_slot_count) + " slots for " +
                    std::to_string(pe.exports.size()) + " exports; it must have no empty slot");
  return wrong.empty() ? pass() : fail(join(wrong, "; "));
}

// The module needs PlaySoundA from the system's multimedia library for its
// click sound, and nothing else from the system.
CheckOutcome check_imports(const std::string& module, const CheckOptions&) {
  // Library names are compared without regard to case, as Windows does, but function names
  // exactly, as the loader does.
  PeFile pe = read_pe_file(module);
  bool sound = false;
  std::vector<std::string> extra;
  for (const PeImport& i : pe.imports) {
    bool winmm = _stricmp(i.dll.c_str(), "winmm.dll") == 0;
    for (const std::string& f : i.functions) {
      if (winmm && f == "PlaySoundA") {
        sound = true;
      } else {
        extra.push_back(i.dll + " " + f);
      }
    }
    // A library listed with no functions is still loaded with the module, so it counts as an extra
    // import under its own name.
    if (i.functions.empty()) extra.push_back(i.dll);
  }
  // Extra imports are reported first: a module with an extra import and no PlaySoundA hears only
  // of the extra one.
  if (!extra.empty()) return fail("imports more than PlaySoundA: " + join(extra));
  if (!sound) return fail("does not import PlaySoundA from WINMM.dll, which its click sound needs");
  return pass();
}

// What the module imports, the system must have: each library it names
// loads, and exports each function it takes from it. A module that imports
// nothing passes.
CheckOutcome check_imports_resolve(const std::string& module, const CheckOptions&) {
  // Loads each library for real and asks it for each function, so the answer holds for the system
  // the check runs on.
  PeFile pe = read_pe_file(module);
  std::vector<std::string> missing;
  size_t functions = 0;
  for (const PeImport& i : pe.imports) {
    HMODULE lib = LoadLibraryExA(i.dll.c_str(), nullptr, 0);
    if (!lib) {
      missing.push_back(i.dll + ", which the system does not have");
      // None of this library's functions can be looked up, so the library alone is named and its
      // functions are not counted; the count is shown only when nothing is missing.
      continue;
    }
    for (const std::string& f : i.functions) {
      ++functions;
      // A leading '#' marks an import by ordinal. GetProcAddress takes an ordinal as a pointer
      // whose value is the number itself, so "#2" becomes the pointer value 2; any other name is
      // passed as text.
      const char* name = f[0] == '#'
                             ? reinterpret_cast<const char*>(uintptr_t(std::stoul(f.substr(1))))
                             : f.c_str();
      if (!GetProcAddress(lib, name))
        missing.push_back(f + " from " + i.dll + ", which it does not export");
    }
    // Gives back the reference taken above, once for each library that loaded.
    FreeLibrary(lib);
  }
  if (!missing.empty()) return fail("imports " + join(missing, "; "));
  return pass(std::to_string(functions) + " function" + (functions == 1 ? "" : "s") + " from " +
              std::to_string(pe.imports.size()) + " librar" +
              (pe.imports.size() == 1 ? "y" : "ies"));
}

// Reports all missing marks together, in a fixed order.
CheckOutcome check_loader_flags(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  std::vector<std::string> missing;
  // Bit 0x0001 of the PE characteristics says the relocations were stripped. Either sign is
  // enough: a module without relocations can load only at its preferred address.
  if (!pe.has_relocations || (pe.characteristics & 0x0001)) missing.push_back("relocatable");
  if (!pe.aslr()) missing.push_back("ASLR (dynamic base)");
  if (!pe.nx()) missing.push_back("NX compatible");
  if (!pe.no_seh()) missing.push_back("no SEH");
  return missing.empty() ? pass() : fail("not marked " + join(missing));
}

// A section fails only when it has both rights; writable data and executable code in sections of
// their own pass.
CheckOutcome check_sections(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  std::vector<std::string> both;
  for (const PeSection& s : pe.sections) {
    if (s.writable() && s.executable()) both.push_back(s.name);
  }
  if (both.empty()) return pass();
  return fail("section" + std::string(both.size() > 1 ? "s " : " ") + join(both) + " " +
              (both.size() > 1 ? "are" : "is") + " both writable and executable");
}

// The directory's presence alone fails the module, whatever it holds.
CheckOutcome check_tls(const std::string& module, const CheckOptions&) {
  PeFile pe = read_pe_file(module);
  return pe.has_tls ? fail("has a TLS directory (thread-local data or callbacks)") : pass();
}

}  // namespace

// Built on the first call and kept for the life of the process, so pointers to its rows, such as
// those validate_module gathers, stay valid.
const std::vector<ValidateCheck>& binary_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"binary.exports", "exports exactly Linkage and ImportTable, as data, ordinals 1 and 2",
       check_exports},
      {"binary.imports", "every function it imports, the system's libraries export",
       check_imports_resolve},
      {"binary.flags", "marked relocatable, ASLR, NX compatible and no SEH", check_loader_flags},
      {"binary.sections", "no section is both writable and executable", check_sections},
      {"binary.tls", "no thread-local storage", check_tls},
  };
  return checks;
}

// Its row has the same name as one in binary_checks() but another function: this one demands the
// exact import, the other only that imports resolve.
const std::vector<ValidateCheck>& our_gauge_binary_checks() {
  static const std::vector<ValidateCheck> checks = {
      {"binary.imports", "imports PlaySoundA from WINMM.dll and nothing else", check_imports},
  };
  return checks;
}

}  // namespace panelhost
