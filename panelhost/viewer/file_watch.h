// The module file as serve watches it: whether a new build has landed, and
// the private copies the module is loaded from, so the build can overwrite
// the file meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/temp_file.h"

namespace panelhost::viewer {

// A copy of the module file in the temporary folder. It is opened to be
// deleted when its last handle closes, which the system does however the
// process ends (an interrupt, SIGTERM, a crash), so no copy is left behind.
class PrivateCopy {
 public:
  // Copies `source`; throws HostError naming it when it cannot.
  explicit PrivateCopy(const std::string& source);
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  const std::string& path() const { return file_->path(); }

 private:
  std::unique_ptr<DeletedOnClose> file_;
};

class FileWatch {
 public:
  explicit FileWatch(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // The file's size and last write time, or 0 when it cannot be read.
  static uint64_t signature(const std::string& path);

  // Takes the file as it is now as the one loaded.
  void take() {
    taken_ = signature(path_);
    candidate_ = 0;
  }
  uint64_t taken() const { return taken_; }

  // One look at the file: true when it differs from the one taken and has
  // stood still since the previous look (a build may still be writing it);
  // it is then taken.
  bool look();

  std::shared_ptr<PrivateCopy> copy() const { return std::make_shared<PrivateCopy>(path_); }

  // A message about a copy, naming the file the user knows instead.
  std::string user_path(std::string message, const PrivateCopy* copy) const;

 private:
  std::string path_;
  uint64_t taken_ = 0;
  uint64_t candidate_ = 0;
};

}  // namespace panelhost::viewer
