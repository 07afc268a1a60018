// The smallest DLL there is, for the figures that compare a module with
// one: headers and one section holding an entry routine that reports
// success, an empty relocation block (as relocatable as a gauge) and,
// when asked, an import table naming the same libraries and functions as
// a module's, so that loading it costs what the system spends on those.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pe_file.h"
#include "temp_file.h"

namespace panelhost {

std::vector<uint8_t> minimal_dll(const std::vector<PeImport>& imports = {});

// A minimal DLL written to the temporary folder, deleted again with it or
// with the process, however the process ends.
class MinimalDll {
 public:
  // `tag` tells apart the files of one process ("bench", "reference").
  MinimalDll(const std::string& tag, const std::vector<PeImport>& imports = {});
  ~MinimalDll();
  MinimalDll(const MinimalDll&) = delete;
  MinimalDll& operator=(const MinimalDll&) = delete;
  const std::string& path() const { return file_->path(); }

 private:
  std::unique_ptr<DeletedOnClose> file_;
};

}  // namespace panelhost
