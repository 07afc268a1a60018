// A bitmap file's picture, as a panel's background is given: a Windows
// BMP, read by stb_image.
#pragma once

#include <string>

#include "frame.h"

namespace panelhost {

// The picture, every pixel drawn (alpha 255); throws HostError, one line,
// when the bytes are not a BMP stb_image can read ("not a BMP",
// "corrupt BMP").
Frame read_bitmap(const std::string& bytes);

}  // namespace panelhost
