// The four bitmaps, read back from the built module: how they are stored,
// where they are transparent, the keys' shape, tones and lettering, and how
// the overlays and the lamp fit over the background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "model/gauge_records.h"
#include "test_support.h"

namespace {

// The two types are the Windows numbers RT_BITMAP and RT_VERSION, and 0x0409 is the Windows
// language id.
constexpr uint32_t kBitmap = 2, kVersion = 16, kEnglishUs = 0x0409;
constexpr uint32_t kBackground = 0x1000, kNavLit = 0x1500, kGpsLit = 0x1503, kLamp = 0x2000;

// Channels are int rather than bytes so that subtracting two of them can go below zero without
// wrapping.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Black is palette entry 0 of the background and the overlays, the index of a transparent pixel; a
// visible pixel may not have this colour.
constexpr Rgb kBlack{0, 0, 0};
// The darkest tone in each lettering box has to be exactly this one. Its brightness is 106, from
// which the smoothing check below is counted.
constexpr Rgb kInk{35, 35, 36};

// gtest finds this operator by argument-dependent lookup, so it has to stay in the namespace of
// Rgb; without it a failed comparison prints raw bytes.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The largest difference in a single channel, not their sum: (250, 160, 32) against (254, 158, 32)
// gives 4. A tolerance therefore bounds each channel by itself.
int difference(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}
// A plain sum from 0 to 765, without weights; the thresholds 300, 250 and 450 below are on this
// scale.
int brightness(Rgb c) { return c.r + c.g + c.b; }

// Little-endian reads without a range check, so the caller has to make sure of the size first. The
// shift binds tighter than the OR: bytes 0x28, 0x00 give 40.
uint32_t u16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// A decoded 8-bit DIB, rows top-down.
struct Image {
  // All members stay empty when decoding fails. The accessors do not check their range, which is
  // why tests assert the size or a non-empty index before reading pixels.
  int width = 0, height = 0;
  std::vector<Rgb> palette;
  std::vector<uint8_t> index;

  uint8_t index_at(int x, int y) const { return index[size_t(y * width + x)]; }
  Rgb at(int x, int y) const { return palette[index_at(x, y)]; }
};

// DIB rows are padded to a multiple of four bytes: 91 pixels take 92 bytes, 18 take 20, and 168
// need no padding.
size_t stride_of(int width) { return size_t(width + 3) / 4 * 4; }

// Decodes what the header test checks in detail; anything shorter than its
// header, palette and rows comes back empty.
Image decode(const std::vector<uint8_t>& dib) {
  Image img;
  // 40 bytes of header and 256 palette entries of four bytes make 1064, the offset where the rows
  // begin.
  if (dib.size() < 40 + 1024) return img;
  // The conversion to int turns the height of a top-down DIB negative, so the next check rejects
  // it.
  const int width = int(u32(dib, 4)), height = int(u32(dib, 8));
  // The signs are tested before the product, so no negative number is converted to size_t. The
  // size counts padded rows: an 18 x 18 picture needs 1064 + 20 * 18 = 1424 bytes.
  if (width <= 0 || height <= 0 || dib.size() < 1064 + stride_of(width) * size_t(height))
    return img;
  img.width = width;
  img.height = height;
  // A palette entry is stored as blue, green, red and a reserved byte, hence the reversed offsets.
  for (size_t i = 0; i < 256; ++i)
    img.palette.push_back({dib[40 + 4 * i + 2], dib[40 + 4 * i + 1], dib[40 + 4 * i]});
  // Rows are stored bottom-up, so the top row is read from the end: for 168 x 40, y = 0 starts at
  // 1064 + 39 * 168 = 7616. Only width bytes are copied, without the padding, which lets
  // index_at() multiply by the width rather than the stride.
  for (int y = 0; y < height; ++y) {
    const size_t row = 1064 + size_t(height - 1 - y) * stride_of(width);
    img.index.insert(img.index.end(), dib.begin() + long(row), dib.begin() + long(row) + width);
  }
  return img;
}

Image load(uint32_t id) { return decode(test::module_resource(kBitmap, id)); }

// --- The keys' shape: 33 x 33 with the corner pixels cut off. Columns and
// rows count from a key's top-left pixel.

constexpr int kKey = 33, kKeyVisible = 1085;

// Four pixels are cut, which leaves 33 * 33 - 4 = 1085, the value of kKeyVisible.
bool is_cut_corner(int col, int row) {
  return (col == 0 || col == kKey - 1) && (row == 0 || row == kKey - 1);
}
// Callers pass picture coordinates less a key's origin, so columns and rows may be negative or
// past 32; those are simply not on the key.
bool on_key(int col, int row) {
  return col >= 0 && col < kKey && row >= 0 && row < kKey && !is_cut_corner(col, row);
}
// Adds the distances to the nearest vertical and horizontal edge. A cut corner gives 0 and its two
// neighbours along the edges give 1: (1, 0) and (0, 1) at the upper left, (31, 0) and (32, 1) at
// the upper right.
bool beside_cut_corner(int col, int row) {
  return std::min(col, kKey - 1 - col) + std::min(row, kKey - 1 - row) == 1;
}

struct KeyPlace {
  const char* name;
  int x, y;  // top-left pixel on the background
};

// The first two keys must stand in the same order as kOverlays, because tests find an overlay's
// grey key by its index there.
constexpr KeyPlace kKeys[] = {{"NAV", 11, 4}, {"GPS", 67, 4}, {"third", 123, 4}};

// The overlays and where their lit key sits in them.
constexpr int kOverlayX = 10, kOverlayY = 3;
struct Overlay {
  const char* name;
  uint32_t id;
  int key_x, key_y;  // in the overlay
  // The two words start one column apart, so their boxes on the key are columns 4 to 29 for NAV
  // and 3 to 28 for GPS.
  int word_col;      // first lettering column of the key
};
// Adding the overlay's place gives the grey key's: 10 + 1 = 11 and 3 + 1 = 4 for NAV, 10 + 57 = 67
// and 4 for GPS.
constexpr Overlay kOverlays[] = {{"NAV", kNavLit, 1, 1, 4}, {"GPS", kGpsLit, 57, 1, 3}};

// The rows are inclusive, so the box is 26 columns by 10 rows.
constexpr int kWordWidth = 26, kWordRow0 = 10, kWordRow1 = 19;

// Lettering pixels: clearly darker than any tone of the face or of the
// bevel inside the outline (the outline and its inner ring are dark too,
// so they are left out).
bool is_lettering(Rgb c) { return brightness(c) < 300; }

// The mask is row-major over the whole key, with the two outermost rings left false. Grey ring 1
// has brightness 3 * 89 = 267 and would count as ink, while ring 2, at 435 on grey and 354 on
// amber, is already above the threshold.
std::vector<bool> lettering_mask(const Image& img, int key_x, int key_y) {
  std::vector<bool> mask(kKey * kKey, false);
  for (int row = 2; row < kKey - 2; ++row)
    for (int col = 2; col < kKey - 2; ++col)
      mask[size_t(row * kKey + col)] = is_lettering(img.at(key_x + col, key_y + row));
  return mask;
}

TEST(Bitmaps, ModuleHoldsTheFourBitmapsAndTheVersionBlockInEnglishUs) {
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> found;
  for (const test::ResourceKey& k : test::module_resource_list())
    found.emplace_back(k.type, k.id, k.lang);
  // Sorting makes the result independent of the order in which the module lists its resources; the
  // expected list has to be kept in ascending order of type, id and language.
  std::sort(found.begin(), found.end());
  const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> expected = {
      {kBitmap, kBackground, kEnglishUs},
      {kBitmap, kNavLit, kEnglishUs},
      {kBitmap, kGpsLit, kEnglishUs},
      {kBitmap, kLamp, kEnglishUs},
      {kVersion, 1, kEnglishUs}};
  EXPECT_EQ(found, expected);
  // The two ids between the overlays have to stay unused. An absent resource is expected as an
  // empty vector, which load() would turn into an empty Image.
  for (uint32_t id = 0x1501; id <= 0x1502; ++id)
    EXPECT_TRUE(test::module_resource(kBitmap, id).empty()) << std::hex << id;
}

TEST(Bitmaps, EachIsABottomUp8BitDibWithAFullPalette) {
  for (const panelhost::gauge_records::Bitmap& c : panelhost::gauge_records::BITMAPS) {
    SCOPED_TRACE(testing::Message() << "bitmap 0x" << std::hex << c.id);
    const std::vector<uint8_t> dib = test::module_resource(kBitmap, c.id);
    // This has to be an assertion: the header, palette and padding reads below do not check the
    // size themselves.
    ASSERT_EQ(dib.size(), c.size);
    EXPECT_EQ(u32(dib, 0), 40u);  // header size
    EXPECT_EQ(u32(dib, 4), c.width);
    EXPECT_EQ(u32(dib, 8), c.height);  // positive: rows bottom-up
    EXPECT_EQ(u16(dib, 12), 1u);       // planes
    EXPECT_EQ(u16(dib, 14), 8u);       // bits per pixel
    EXPECT_EQ(u32(dib, 16), 0u);       // BI_RGB
    EXPECT_EQ(u32(dib, 20), c.stride * c.height);
    EXPECT_EQ(u32(dib, 24), 0u);    // horizontal resolution
    EXPECT_EQ(u32(dib, 28), 0u);    // vertical resolution
    EXPECT_EQ(u32(dib, 32), 256u);  // colours used
    EXPECT_EQ(u32(dib, 36), 256u);  // colours important
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(dib[40 + 4 * i + 3], 0) << "palette entry " << i;
    // The rows here are in stored order, bottom row first, which does not matter as the padding
    // has to be zero in all of them. A picture 18 wide has two such bytes a row, one 91 wide has
    // one.
    for (uint32_t row = 0; row < c.height; ++row)
      for (uint32_t pad = c.width; pad < c.stride; ++pad)
        EXPECT_EQ(dib[1064 + row * c.stride + pad], 0) << "row " << row << " padding";

    const Image img = decode(dib);
    if (c.id == kLamp) {
      // Entry 0 is a grey that no pixel uses: the lamp is opaque throughout.
      const Rgb entry0 = img.palette[0];
      EXPECT_TRUE(entry0.r == entry0.g && entry0.g == entry0.b && entry0.r > 0) << entry0;
      EXPECT_EQ(std::count(img.index.begin(), img.index.end(), 0), 0);
    } else {
      EXPECT_EQ(img.palette[0], kBlack);
    }
  }
}

// Transparent exactly where stated, always as index 0, and no visible pixel
// pure black; the darkest visible tone is the one beside the cut corners.
struct Transparency {
  // One object gathers the results of a whole picture. The darkest tone starts at white so that
  // any darker visible pixel replaces it.
  int clear = 0;
  Rgb darkest{255, 255, 255};
};

// Called once for each pixel. A transparent one is checked by index, since another palette entry
// could also be black, and is then left out of the darkest tone; a visible one must avoid both
// index 0 and black.
void expect_pixel(const Image& img, int x, int y, bool visible, Transparency& t) {
  const Rgb c = img.at(x, y);
  if (!visible) {
    EXPECT_EQ(img.index_at(x, y), 0) << "should be transparent at " << x << ", " << y;
    ++t.clear;
    return;
  }
  EXPECT_NE(c, kBlack) << "pure black visible pixel at " << x << ", " << y;
  EXPECT_NE(img.index_at(x, y), 0) << x << ", " << y;
  if (brightness(c) < brightness(t.darkest)) t.darkest = c;
}

TEST(Bitmaps, BackgroundShowsOnlyTheThreeKeys) {
  const Image bg = load(kBackground);
  ASSERT_EQ(bg.width, 168);
  ASSERT_EQ(bg.height, 40);
  Transparency t;
  for (int y = 0; y < bg.height; ++y)
    for (int x = 0; x < bg.width; ++x) {
      // Each key is tested with the pixel moved to that key's own origin, so one shape serves all
      // three.
      const bool visible = std::any_of(std::begin(kKeys), std::end(kKeys),
                                       [&](const KeyPlace& k) { return on_key(x - k.x, y - k.y); });
      expect_pixel(bg, x, y, visible, t);
    }
  // 168 * 40 = 6720 pixels less three keys of 1085 each.
  EXPECT_EQ(t.clear, 3465);
  EXPECT_EQ(t.darkest, (Rgb{4, 4, 4}));
  // The rule runs one way: the darkest tone may appear only beside a cut corner, and at least once
  // on each key, but not every pixel there has to have it.
  for (const KeyPlace& k : kKeys) {
    int beside = 0;
    for (int row = 0; row < kKey; ++row)
      for (int col = 0; col < kKey; ++col)
        if (bg.at(k.x + col, k.y + row) == t.darkest) {
          EXPECT_TRUE(beside_cut_corner(col, row)) << k.name << " key " << col << ", " << row;
          ++beside;
        }
    EXPECT_GT(beside, 0) << k.name;
  }
}

TEST(Bitmaps, EachOverlayCoversExactlyItsGreyKey) {
  const Image bg = load(kBackground);
  ASSERT_EQ(bg.width, 168);
  for (const Overlay& o : kOverlays) {
    SCOPED_TRACE(o.name);
    const Image img = load(o.id);
    ASSERT_EQ(img.width, 91);
    ASSERT_EQ(img.height, 35);
    Transparency t;
    int covered = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const bool visible = on_key(x - o.key_x, y - o.key_y);
        expect_pixel(img, x, y, visible, t);
        if (!visible) continue;
        // Drawn at its element's place, the pixel lands on a visible pixel
        // of the grey key of the same name.
        const int bx = x + kOverlayX, by = y + kOverlayY;
        // The overlay's index comes from its address, so the loop variable has to be a reference
        // into kOverlays; with a copy the subtraction would have no meaning.
        const KeyPlace& k = kKeys[&o - kOverlays];
        EXPECT_TRUE(on_key(bx - k.x, by - k.y)) << x << ", " << y;
        EXPECT_NE(bg.at(bx, by), kBlack) << x << ", " << y;
        ++covered;
      }
    // 91 * 35 = 3185 pixels less the 1085 of the one lit key.
    EXPECT_EQ(t.clear, 2100);
    // Distinct overlay pixels land on distinct background pixels. With 1085 of them, all on the
    // grey key, none of that key is left uncovered.
    EXPECT_EQ(covered, kKeyVisible);
    EXPECT_EQ(t.darkest, (Rgb{8, 4, 0}));
    for (int row = 0; row < kKey; ++row)
      for (int col = 0; col < kKey; ++col)
        if (img.at(o.key_x + col, o.key_y + row) == t.darkest) {
          EXPECT_TRUE(beside_cut_corner(col, row)) << col << ", " << row;
        }
  }
}

// Bevel rings from the outline inwards, checked halfway along each side
// (away from the lettering), for every grey and every lit key.
TEST(Bitmaps, KeysHaveTheirBevelRingsOnAllFourSides) {
  // Ring 0 is the outline and ring 4 the innermost. The entries in keys point into these two
  // arrays, so both must outlive the loop.
  const Rgb grey_rings[5] = {
      {37, 37, 37}, {89, 89, 89}, {145, 145, 145}, {172, 172, 172}, {190, 190, 190}};
  const Rgb amber_rings[5] = {
      {59, 34, 0}, {140, 81, 0}, {222, 127, 5}, {250, 160, 32}, {254, 182, 64}};
  struct Tones {
    const char* name;
    uint32_t id;
    int key_x, key_y;
    const Rgb* ring;
  };
  std::vector<Tones> keys;
  for (const KeyPlace& k : kKeys) keys.push_back({k.name, kBackground, k.x, k.y, grey_rings});
  for (const Overlay& o : kOverlays) keys.push_back({o.name, o.id, o.key_x, o.key_y, amber_rings});

  for (const Tones& k : keys) {
    const Image img = load(k.id);
    ASSERT_FALSE(img.index.empty());
    for (int ring = 0; ring < 5; ++ring) {
      // The outline and the ring inside it are exact; the lighter rings
      // carry a slight light and shade.
      const int tolerance = ring < 2 ? 0 : 4;
      const int far = kKey - 1 - ring;
      // Top, bottom, left and right, as column and row. The left and right sides are read at row
      // 24, below the lettering's rows 10 to 19: ring 4 lies in columns 4 and 28, which are inside
      // the box of NAV, so at row 16 ink could be taken for bevel.
      const int sides[4][2] = {{16, ring}, {16, far}, {ring, 24}, {far, 24}};
      for (const auto& s : sides)
        EXPECT_LE(difference(img.at(k.key_x + s[0], k.key_y + s[1]), k.ring[ring]), tolerance)
            << k.name << " key in 0x" << std::hex << k.id << std::dec << ", ring " << ring << " at "
            << s[0] << ", " << s[1] << ": " << img.at(k.key_x + s[0], k.key_y + s[1]);
    }
  }
}

// Places on the pictures and the tones they must show.
TEST(Bitmaps, FacesWellAndSatelliteShowTheirTones) {
  // The bounds are inclusive and hold for each channel separately, so a tint fails even when the
  // overall brightness is right.
  struct Landmark {
    const char* what;
    uint32_t id;
    int x, y;
    Rgb low, high;
  };
  // The origins of the third key and of the satellite picture on the background. The second is
  // also the place of the lamp element, so offsets from it match pixels of the lamp.
  const int third_x = 123, third_y = 4, pic_x = 131, pic_y = 12;
  // Coordinates are written as a key's origin plus a column or row on the key: 11 + 16, 4 + 7 is
  // column 16, row 7 of the NAV key.
  const Landmark marks[] = {
      {"grey face above the lettering",
       kBackground,
       11 + 16,
       4 + 7,
       {209, 209, 209},
       {215, 215, 215}},
      {"grey face above the lettering",
       kBackground,
       67 + 16,
       4 + 6,
       {209, 209, 209},
       {215, 215, 215}},
      {"grey band below the lettering",
       kBackground,
       11 + 16,
       4 + 25,
       {217, 217, 217},
       {228, 228, 228}},
      {"grey band below the lettering",
       kBackground,
       67 + 10,
       4 + 22,
       {217, 217, 217},
       {228, 228, 228}},
      {"amber face above the lettering", kNavLit, 1 + 16, 1 + 7, {249, 207, 121}, {255, 213, 127}},
      {"amber face above the lettering", kGpsLit, 57 + 16, 1 + 6, {249, 207, 121}, {255, 213, 127}},
      {"amber band below the lettering", kNavLit, 1 + 16, 1 + 25, {242, 218, 142}, {250, 230, 164}},
      {"amber band below the lettering",
       kGpsLit,
       57 + 10,
       1 + 22,
       {242, 218, 142},
       {250, 230, 164}},
      {"third key, light border above the well",
       kBackground,
       third_x + 16,
       third_y + 5,
       {180, 180, 180},
       {215, 215, 215}},
      {"third key, light border below the well",
       kBackground,
       third_x + 16,
       third_y + 27,
       {180, 180, 180},
       {215, 215, 215}},
      {"third key, well's left wall",
       kBackground,
       third_x + 6,
       third_y + 16,
       {130, 130, 130},
       {180, 180, 180}},
      {"third key, well's top wall",
       kBackground,
       third_x + 16,
       third_y + 7,
       {130, 130, 130},
       {180, 180, 180}},
      {"third key, well's right wall",
       kBackground,
       third_x + 26,
       third_y + 16,
       {130, 130, 130},
       {180, 180, 180}},
      {"third key, well's bottom wall",
       kBackground,
       third_x + 16,
       third_y + 26,
       {130, 130, 130},
       {180, 180, 180}},
      {"satellite frame, top", kBackground, pic_x + 9, pic_y, {100, 100, 100}, {140, 140, 140}},
      {"satellite frame, left", kBackground, pic_x, pic_y + 9, {100, 100, 100}, {140, 140, 140}},
      {"satellite frame, right",
       kBackground,
       pic_x + 17,
       pic_y + 9,
       {100, 100, 100},
       {140, 140, 140}},
      {"satellite frame, bottom",
       kBackground,
       pic_x + 9,
       pic_y + 17,
       {100, 100, 100},
       {140, 140, 140}},
      {"satellite frame, corner", kBackground, pic_x, pic_y, {170, 170, 170}, {190, 190, 190}},
      {"satellite frame, corner",
       kBackground,
       pic_x + 17,
       pic_y + 17,
       {170, 170, 170},
       {190, 190, 190}},
      {"ground, upper left", kBackground, pic_x + 2, pic_y + 2, {8, 8, 8}, {30, 30, 30}},
      {"ground, upper left", kBackground, pic_x + 3, pic_y + 8, {8, 8, 8}, {30, 30, 30}},
      {"ground, lower right",
       kBackground,
       pic_x + 15,
       pic_y + 15,
       {100, 100, 100},
       {135, 135, 135}},
      {"ground, lower right",
       kBackground,
       pic_x + 13,
       pic_y + 14,
       {100, 100, 100},
       {135, 135, 135}},
      {"lower-left panel", kBackground, pic_x + 5, pic_y + 12, {180, 180, 180}, {225, 225, 225}},
      {"upper-right panel", kBackground, pic_x + 12, pic_y + 5, {180, 180, 180}, {225, 225, 225}},
      {"body", kBackground, pic_x + 8, pic_y + 8, {200, 200, 200}, {250, 250, 250}},
  };
  for (const Landmark& m : marks) {
    const Rgb c = load(m.id).at(m.x, m.y);
    EXPECT_TRUE(c.r >= m.low.r && c.r <= m.high.r && c.g >= m.low.g && c.g <= m.high.g &&
                c.b >= m.low.b && c.b <= m.high.b)
        << m.what << " at " << m.x << ", " << m.y << ": " << c;
  }
}

// "NAV" and "GPS" on the grey and on the lit keys: dark ink inside their
// box and reaching each of its edges, smoothed with intermediate tones, and
// laid out the same on both keys of a name.
TEST(Bitmaps, LetteringFillsItsBoxTheSameOnGreyAndLitKeys) {
  const Image bg = load(kBackground);
  ASSERT_FALSE(bg.index.empty());
  for (const Overlay& o : kOverlays) {
    SCOPED_TRACE(o.name);
    const Image lit = load(o.id);
    ASSERT_FALSE(lit.index.empty());
    const KeyPlace& grey_key = kKeys[&o - kOverlays];
    const int col0 = o.word_col, col1 = o.word_col + kWordWidth - 1;

    // The picture is held by reference, so bg and lit have to outlive the list of faces; both do,
    // as they are declared before it.
    struct Face {
      const char* what;
      const Image& img;
      int x, y;
    };
    const Face faces[] = {{"grey", bg, grey_key.x, grey_key.y}, {"lit", lit, o.key_x, o.key_y}};
    for (const Face& f : faces) {
      SCOPED_TRACE(f.what);
      const std::vector<bool> mask = lettering_mask(f.img, f.x, f.y);
      // One flag for each edge of the box. Together with the check that no ink lies outside, they
      // make the box the exact bounds of the word, neither too small nor too large.
      bool left = false, right = false, top = false, bottom = false;
      int smoothing = 0;
      Rgb darkest{255, 255, 255};
      for (int row = 2; row < kKey - 2; ++row)
        for (int col = 2; col < kKey - 2; ++col) {
          const Rgb c = f.img.at(f.x + col, f.y + row);
          const bool in_box = col >= col0 && col <= col1 && row >= kWordRow0 && row <= kWordRow1;
          if (in_box && brightness(c) < brightness(darkest)) darkest = c;
          // Counts tones from 137 to 449, between solid ink at 106 + 30 and the bright face. This
          // comes before the mask is consulted because tones of 300 and above are not ink yet
          // still belong to the smoothing.
          if (in_box && brightness(c) > brightness(kInk) + 30 && brightness(c) < 450) ++smoothing;
          if (!mask[size_t(row * kKey + col)]) continue;
          EXPECT_TRUE(in_box) << "ink outside the lettering at " << col << ", " << row;
          left |= col == col0, right |= col == col1, top |= row == kWordRow0,
              bottom |= row == kWordRow1;
        }
      EXPECT_TRUE(left && right && top && bottom) << left << right << top << bottom;
      EXPECT_EQ(darkest, kInk);
      EXPECT_GE(smoothing, 20) << "the strokes' edges should be smoothed";
    }
    // Same strokes in the same place: where one key shows solid ink, the
    // other is dark too (the two faces differ, so half-covered pixels may
    // fall on either side of the lettering threshold).
    for (int row = kWordRow0; row <= kWordRow1; ++row)
      for (int col = col0; col <= col1; ++col) {
        const Rgb a = bg.at(grey_key.x + col, grey_key.y + row),
                  b = lit.at(o.key_x + col, o.key_y + row);
        // The limit for solid ink is 250 but the other key only has to be below 300, which leaves
        // room for the different faces. Brightness 240 against 290 passes and 240 against 310
        // fails, while 260 against 310 is not compared.
        if (brightness(a) < 250 || brightness(b) < 250) {
          EXPECT_TRUE(is_lettering(a) && is_lettering(b))
              << col << ", " << row << ": " << a << " " << b;
        }
      }
  }
}

TEST(Bitmaps, LitKeysDifferOnlyInTheirLettering) {
  const Image nav = load(kNavLit), gps = load(kGpsLit);
  ASSERT_FALSE(nav.index.empty());
  ASSERT_FALSE(gps.index.empty());
  const Overlay& n = kOverlays[0];
  const Overlay& g = kOverlays[1];
  for (int row = 0; row < kKey; ++row)
    for (int col = 0; col < kKey; ++col) {
      // The area left out is the union of both words' boxes, columns 3 to 29, because the same
      // column is compared on both keys and either word may have ink there.
      const bool lettering = row >= kWordRow0 && row <= kWordRow1 &&
                             col >= std::min(n.word_col, g.word_col) &&
                             col < std::max(n.word_col, g.word_col) + kWordWidth;
      if (!on_key(col, row) || lettering) continue;
      EXPECT_LE(
          difference(nav.at(n.key_x + col, n.key_y + row), gps.at(g.key_x + col, g.key_y + row)), 4)
          << col << ", " << row;
    }
  // Without this check the same picture stored under both ids would pass the loop above.
  EXPECT_NE(lettering_mask(nav, n.key_x, n.key_y), lettering_mask(gps, g.key_x, g.key_y));
}

TEST(Bitmaps, LampIsTheBackgroundsSatellitePicture) {
  const Image bg = load(kBackground), lamp = load(kLamp);
  ASSERT_EQ(lamp.width, 18);
  ASSERT_EQ(lamp.height, 18);
  ASSERT_FALSE(bg.index.empty());
  int same = 0, close = 0;
  Rgb darkest{255, 255, 255};
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 18; ++x) {
      const Rgb c = lamp.at(x, y);
      EXPECT_NE(c, kBlack) << x << ", " << y;
      if (brightness(c) < brightness(darkest)) darkest = c;
      // 131, 12 is the lamp element's position on the gauge, so each lamp pixel is compared with
      // the one it is drawn over.
      const int d = difference(c, bg.at(131 + x, 12 + y));
      EXPECT_LE(d, 2) << x << ", " << y;
      same += d == 0;
      close += d == 1 || d == 2;
    }
  // The two counts add up to 231 + 93 = 324 = 18 * 18, so they account for the whole picture; a
  // pixel that moves from one group to the other changes both.
  EXPECT_EQ(same, 231);
  EXPECT_EQ(close, 93);
  EXPECT_EQ(darkest, (Rgb{9, 9, 8}));
}

}  // namespace
