// The click sound the package ships, as tools/make_click writes it: a
// valid 16-bit PCM WAV, a few tens of milliseconds long, that never clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_sound() {
  std::string path = CLICK_SOUND_PATH;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // a Unix path, under Wine
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Wav {
  uint16_t format = 0, channels = 0, bits = 0, block_align = 0;
  uint32_t rate = 0, byte_rate = 0;
  std::vector<int16_t> samples;
};

// Walks the RIFF chunks; every size must agree with the file.
Wav parse(const std::vector<uint8_t>& f) {
  auto u16 = [&](size_t at) { return uint16_t(f.at(at) | f.at(at + 1) << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  auto tag = [&](size_t at) { return std::string(f.begin() + long(at), f.begin() + long(at + 4)); };
  Wav w;
  EXPECT_GE(f.size(), 44u);
  if (f.size() < 44) return w;
  EXPECT_EQ(tag(0), "RIFF");
  EXPECT_EQ(u32(4), f.size() - 8) << "RIFF size";
  EXPECT_EQ(tag(8), "WAVE");
  bool fmt = false, data = false;
  for (size_t at = 12; at + 8 <= f.size();) {
    uint32_t size = u32(at + 4);
    EXPECT_LE(at + 8 + size, f.size()) << tag(at) << " chunk runs past the file";
    if (at + 8 + size > f.size()) break;
    if (tag(at) == "fmt ") {
      fmt = true;
      EXPECT_GE(size, 16u);
      w.format = u16(at + 8);
      w.channels = u16(at + 10);
      w.rate = u32(at + 12);
      w.byte_rate = u32(at + 16);
      w.block_align = u16(at + 20);
      w.bits = u16(at + 22);
    } else if (tag(at) == "data") {
      data = true;
      EXPECT_EQ(size % 2, 0u);
      for (size_t i = 0; i + 1 < size; i += 2) w.samples.push_back(int16_t(u16(at + 8 + i)));
    }
    at += 8 + size + (size & 1);
  }
  EXPECT_TRUE(fmt) << "no fmt chunk";
  EXPECT_TRUE(data) << "no data chunk";
  return w;
}

TEST(ClickSound, IsAShortUnclippedPcmClick) {
  Wav w = parse(read_sound());
  EXPECT_EQ(w.format, 1) << "PCM";
  EXPECT_EQ(w.bits, 16);
  ASSERT_GE(w.channels, 1);
  ASSERT_GT(w.rate, 0u);
  EXPECT_EQ(w.block_align, w.channels * 2);
  EXPECT_EQ(w.byte_rate, w.rate * w.block_align);

  const double ms = 1000.0 * double(w.samples.size()) / w.channels / w.rate;
  EXPECT_GE(ms, 10);
  EXPECT_LE(ms, 100) << "a click, not a tone";

  int peak = 0;
  for (int16_t s : w.samples) peak = std::max(peak, std::abs(int(s)));
  EXPECT_LT(peak, 32767) << "clipped";
  EXPECT_GT(peak, 32767 / 8) << "hardly audible";
  // It ends on silence, so stopping it makes no pop of its own.
  ASSERT_FALSE(w.samples.empty());
  EXPECT_LE(std::abs(int(w.samples.back())), 64);
}

}  // namespace
