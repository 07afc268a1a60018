/*
 * Keeps a single PNG: encoding another picture or scale replaces it.
 */
#include "png_cache.h"

#include <mutex>

#include "core/render.h"

namespace panelhost::viewer {

std::optional<std::vector<uint8_t>> PngCache::find(uint64_t picture, int scale) const {
  std::lock_guard<Lock> lock(mutex_);
  if (key_ == std::tuple<uint64_t, int>{picture, scale}) return png_;
  return std::nullopt;
}

std::vector<uint8_t> PngCache::encode(const Frame& frame, uint64_t picture, int scale) {
  // Scaled and encoded before the lock is taken, so find() waits only for the copy below.
  std::vector<uint8_t> png = encode_png(scale_frame(frame, scale));
  std::lock_guard<Lock> lock(mutex_);
  key_ = {picture, scale};
  png_ = png;
  return png;
}

}  // namespace panelhost::viewer
