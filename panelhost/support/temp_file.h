// Files the host writes to the temporary folder for the system to load
// (private copies of a module, minimal reference modules), removed by the
// system however the process ends: a process the watchdog ends, or one that
// is killed, leaves none behind.
#pragma once

#include <string>

namespace panelhost {

// PATH in the temporary folder for a file named NAME.
std::string temp_path(const std::string& name);

// Holds an existing file open for deletion: the system deletes it once the
// last handle to it is closed, which at the latest is when the process ends.
// The loader opens a library with delete sharing, so it can load the file
// while it is held.
class DeletedOnClose {
 public:
  // A file that cannot be held is deleted at once, and error() says why.
  explicit DeletedOnClose(std::string path);
  ~DeletedOnClose();
  DeletedOnClose(const DeletedOnClose&) = delete;
  DeletedOnClose& operator=(const DeletedOnClose&) = delete;
  const std::string& path() const { return path_; }
  // The system's error code when the file could not be held; 0 when it is.
  unsigned long error() const { return error_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  unsigned long error_ = 0;
};

}  // namespace panelhost
