/*
 * Pulls the version resource out of a parsed module and queries a copy of it in memory. The
 * Translation pairs come first, since each one names the string table to look in, and the first
 * also offers the code page for the module's narrow text.
 */
#include "version_block.h"

#include <windows.h>

#include "encoding.h"

namespace panelhost {

const char* const VERSION_KEYS[12] = {"Comments",        "CompanyName",      "FileDescription",
                                      "FileVersion",     "InternalName",     "LegalCopyright",
                                      "LegalTrademarks", "OriginalFilename", "PrivateBuild",
                                      "ProductName",     "ProductVersion",   "SpecialBuild"};

VersionBlock read_version_block(const PeFile& pe) {
  VersionBlock out;
  // Type 16 is the system's version resource type, RT_VERSION.
  const PeResource* r = pe.find_resource(16, 1);
  if (!r) return out;
  out.present = true;
  // The API wants a block it may also write into, as a loaded copy is.
  std::vector<uint8_t> block(r->data.begin(), r->data.end());
  block.resize(block.size() * 2 + 64);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) && fixed &&
      size >= sizeof *fixed) {
    VersionFixed f;
    f.file_ms = fixed->dwFileVersionMS;
    f.file_ls = fixed->dwFileVersionLS;
    f.product_ms = fixed->dwProductVersionMS;
    f.product_ls = fixed->dwProductVersionLS;
    f.flags = fixed->dwFileFlags;
    f.flags_mask = fixed->dwFileFlagsMask;
    f.os = fixed->dwFileOS;
    f.file_type = fixed->dwFileType;
    // The query hands back pointers into block, which is gone once this function returns, so the
    // values are copied out.
    out.fixed = f;
  }
  struct Translation {
    WORD language, code_page;
  }* translations = nullptr;
  // On failure size may still hold the fixed part's length, so it is zeroed to keep the loop below
  // from running.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &size) ||
      !translations)
    size = 0;
  // The size is in bytes and a pair takes four, so 8 bytes give two tables.
  for (UINT i = 0; i < size / sizeof(Translation); ++i) {
    VersionTable t;
    t.language = translations[i].language;
    t.code_page = translations[i].code_page;
    wchar_t table[9];
    // Language 0x0409 with code page 0x04b0 gives "040904b0": eight digits, and the ninth place
    // for the null.
    swprintf(table, 9, L"%04x%04x", t.language, t.code_page);
    for (const char* key : VERSION_KEYS) {
      wchar_t* text = nullptr;
      UINT length = 0;
      std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + wide(key);
      if (VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length) &&
          text) {
        // The reported length can count the terminating null, so the value stops at the first null
        // or at length.
        size_t n = 0;
        while (n < length && text[n]) ++n;
        t.strings.push_back({key, utf8(std::wstring_view(text, n))});
      }
    }
    // Added even when no key was found, so tables[0] stays the first Translation pair.
    out.tables.push_back(std::move(t));
  }
  return out;
}

uint32_t module_code_page(const PeFile& pe) {
  VersionBlock v = read_version_block(pe);
  if (!v.tables.empty() && narrow_code_page(v.tables[0].code_page)) return v.tables[0].code_page;
  return ansi_code_page();
}

}  // namespace panelhost
