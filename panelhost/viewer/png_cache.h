// The latest picture as a PNG, encoded once per picture and scale however
// many ask, and outside any lock the frames wait on.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "support/frame.h"
#include "support/sync.h"

namespace panelhost::viewer {

class PngCache {
 public:
  // The PNG of picture number `picture` at `scale`, when it is the one kept.
  std::optional<std::vector<uint8_t>> find(uint64_t picture, int scale) const;
  // Encodes `frame`, picture number `picture`, at `scale`, and keeps it.
  std::vector<uint8_t> encode(const Frame& frame, uint64_t picture, int scale);

 private:
  mutable Lock mutex_;
  std::tuple<uint64_t, int> key_{0, 0};  // picture, scale
  std::vector<uint8_t> png_;
};

}  // namespace panelhost::viewer
