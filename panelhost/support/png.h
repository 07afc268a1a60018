// Pictures written as PNG, with alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"

namespace panelhost {

// Writes a frame as a PNG with alpha; throws HostError naming the path when
// it cannot be written.
void write_png(const Frame& frame, const std::string& path);

// The same PNG, in memory; throws HostError when the frame is empty.
std::vector<uint8_t> encode_png(const Frame& frame);

}  // namespace panelhost
