// A panel's background bitmap as the host reads it: every pixel in its
// place with its colour, and drawn opaque whatever alpha the file keeps.
#include "support/bitmap_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_error.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace {

using panelhost::Rgba;

// Every pixel different from its neighbours, its alpha running through
// 0..255, so a row read upside down, a channel swapped or an alpha kept
// shows.
Rgba pixel(int x, int y) {
  return {uint8_t(x * 9 + 1), uint8_t(y * 13 + 2), uint8_t(x * y + 3), uint8_t((x + 7 * y) * 11)};
}

std::string bmp(int width, int height, int channels) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgba p = pixel(x, y);
      const uint8_t all[4] = {p.r, p.g, p.b, p.a};
      bytes.insert(bytes.end(), all, all + channels);
    }
  std::string out;
  stbi_write_bmp_to_func(
      [](void* to, void* data, int size) {
        static_cast<std::string*>(to)->append(static_cast<const char*>(data), size_t(size));
      },
      &out, width, height, channels, bytes.data());
  return out;
}

TEST(BitmapFile, EveryPixelInPlaceWithItsColourAndOpaque) {
  struct Case {
    const char* what;
    int width, height, channels;
  } cases[] = {
      {"24 bits a pixel, rows padded", 7, 5, 3},
      {"32 bits a pixel with alpha", 6, 4, 4},
      {"one pixel", 1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panelhost::Frame f = panelhost::read_bitmap(bmp(c.width, c.height, c.channels));
    ASSERT_EQ(f.width, c.width);
    ASSERT_EQ(f.height, c.height);
    ASSERT_EQ(f.pixels.size(), size_t(c.width) * size_t(c.height));
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        Rgba want = pixel(x, y);
        want.a = 255;
        wrong += !(f.at(x, y) == want);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(BitmapFile, WhatIsNoBitmapIsSaid) {
  EXPECT_THROW(panelhost::read_bitmap("GIF89a"), panelhost::HostError);
  EXPECT_THROW(panelhost::read_bitmap(bmp(4, 4, 3).substr(0, 30)), panelhost::HostError);
}

}  // namespace
