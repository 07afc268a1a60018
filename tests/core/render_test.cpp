// Frames the host draws from the built module's element chain, checked as
// properties of the pixels rather than against stored pictures.
#include "core/render.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "commands/commands.h"
#include "core/panel_host.h"
#include "model/our_gauge.h"
#include "support/numbers.h"
#include "support/text.h"
#include "test_support.h"

namespace {

using panelhost::Frame;
using panelhost::HostImage;
using panelhost::PanelHost;
using panelhost::Rgba;

struct State {
  double selector = 0;
  bool lamp = false;
  bool night = false;
  bool electrical_failure = false;
};

void apply(PanelHost& host, const State& s) {
  host.set_var(0x350, s.selector);
  host.set_var(0x0A, s.lamp ? 1 : 0);
  host.set_var(0x301, 1);
  host.set_night(s.night);
  host.set_failure(FAIL_SYSTEM_ELECTRICAL_PANELS, s.electrical_failure);
}

// One frame of a state, from a freshly loaded gauge.
Frame draw(const State& s) {
  PanelHost host;
  host.load(test::module_path());
  apply(host, s);
  host.start();
  host.frame();
  return host.canvas();
}

// The module's bitmaps as the host decodes them.
HostImage bitmap(uint32_t id) { return panelhost::decode_bitmap(test::module_resource(2, id), id); }

Rgba opaque(uint32_t rgb) { return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255}; }

// A 33 x 33 button at (x0, 4) without its four corner pixels.
bool on_button(int x0, int x, int y) {
  int u = x - x0, v = y - 4;
  if (u < 0 || v < 0 || u > 32 || v > 32) return false;
  return !((u == 0 || u == 32) && (v == 0 || v == 32));
}

bool in_lamp(int x, int y) { return x >= 131 && x <= 148 && y >= 12 && y <= 29; }

int channel_difference(Rgba a, Rgba b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

void for_each_pixel(const Frame& f, const std::function<void(int, int)>& visit) {
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) visit(x, y);
  }
}

const State BACKGROUND_ONLY = {
    .selector = 0, .lamp = false, .night = false, .electrical_failure = true};

// Transparency skips exactly the pure-black pixels: 3465 stay undrawn, and
// a near-black visible pixel such as (4, 4, 4) is drawn.
TEST(Drawing, BackgroundAloneSkipsExactlyItsPureBlackPixels) {
  Frame f = draw(BACKGROUND_ONLY);
  HostImage bg = bitmap(0x1000);
  ASSERT_EQ(f.width, 168);
  ASSERT_EQ(f.height, 40);
  int undrawn = 0, near_black = 0;
  for_each_pixel(f, [&](int x, int y) {
    uint32_t rgb = bg.pixel(x, y);
    undrawn += f.at(x, y).a == 0;
    if (rgb == 0) {
      EXPECT_EQ(f.at(x, y).a, 0) << x << "," << y;
    } else {
      EXPECT_EQ(f.at(x, y), opaque(rgb)) << x << "," << y;
    }
    near_black += rgb == 0x040404 && f.at(x, y) == Rgba{4, 4, 4, 255};
  });
  EXPECT_EQ(undrawn, 3465);
  EXPECT_GT(near_black, 0);
}

// The selector overlay replaces exactly the 1085 pixels of the lit button
// with its own, and nothing else.
TEST(Drawing, SelectorLightsExactlyItsButton) {
  const Frame background = draw(BACKGROUND_ONLY);
  const struct {
    double selector;
    int button_x;
    uint32_t overlay;
  } cases[] = {{0, 11, 0x1500}, {-0.0, 11, 0x1500}, {1, 67, 0x1503}, {2, 67, 0x1503}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    Frame f = draw({.selector = c.selector});
    HostImage overlay = bitmap(c.overlay);
    int replaced = 0;
    for_each_pixel(f, [&](int x, int y) {
      if (on_button(c.button_x, x, y)) {
        ++replaced;
        EXPECT_EQ(f.at(x, y), opaque(overlay.pixel(x - 10, y - 3))) << x << "," << y;
      } else {
        EXPECT_EQ(f.at(x, y), background.at(x, y)) << x << "," << y;
      }
    });
    EXPECT_EQ(replaced, 1085);
  }
}

// By day the lamp changes its square by at most 2 levels and nothing else;
// at night it shows all 324 pixels at full brightness over the dimmed
// background; hidden, it draws nothing.
TEST(Drawing, LampChangesOnlyTheBrightnessOfItsSquare) {
  HostImage lamp = bitmap(0x2000);
  Frame day_off = draw({}), day_on = draw({.lamp = true});
  Frame night_off = draw({.night = true}), night_on = draw({.lamp = true, .night = true});
  int covered = 0;
  for_each_pixel(day_on, [&](int x, int y) {
    if (!in_lamp(x, y)) {
      EXPECT_EQ(day_on.at(x, y), day_off.at(x, y));
      EXPECT_EQ(night_on.at(x, y), night_off.at(x, y));
      return;
    }
    Rgba lit = opaque(lamp.pixel(x - 131, y - 12));
    EXPECT_LE(channel_difference(day_on.at(x, y), day_off.at(x, y)), 2) << x << "," << y;
    EXPECT_EQ(day_on.at(x, y), lit);
    covered += night_on.at(x, y) == lit;
    Rgba dimmed = {panelhost::dim_for_night(day_off.at(x, y).r),
                   panelhost::dim_for_night(day_off.at(x, y).g),
                   panelhost::dim_for_night(day_off.at(x, y).b), 255};
    EXPECT_EQ(night_off.at(x, y), dimmed) << "hidden lamp drew at " << x << "," << y;
  });
  EXPECT_EQ(covered, 324);
}

TEST(Drawing, ElectricalFailureLeavesBothButtonsGrey) {
  const Frame background = draw(BACKGROUND_ONLY);
  for (double selector : {0.0, 1.0}) {
    Frame f = draw({.selector = selector, .electrical_failure = true});
    EXPECT_EQ(f.pixels, background.pixels) << selector;
  }
}

// At night everything but the bright elements is dimmed; the lit button
// and the lamp keep their day colours.
TEST(Drawing, NightDimsAllButTheBrightElements) {
  Frame day = draw({.selector = 1, .lamp = true});
  Frame night = draw({.selector = 1, .lamp = true, .night = true});
  for_each_pixel(day, [&](int x, int y) {
    Rgba d = day.at(x, y), n = night.at(x, y);
    if (d.a == 0) {
      EXPECT_EQ(n.a, 0);
    } else if (on_button(67, x, y) || in_lamp(x, y)) {
      EXPECT_EQ(n, d) << x << "," << y;
    } else {
      EXPECT_EQ(n, (Rgba{panelhost::dim_for_night(d.r), panelhost::dim_for_night(d.g),
                         panelhost::dim_for_night(d.b), 255}))
          << x << "," << y;
    }
  });
}

// The host keeps its canvas between frames; erasing elements put back what
// lay under them, so each frame after a change matches a fresh one.
TEST(Drawing, ChangesBetweenFramesLeaveNoTrace) {
  const State sequence[] = {{.selector = 0, .lamp = true},
                            {.selector = 1, .lamp = false},
                            {.selector = 1, .lamp = true, .night = true},
                            {.selector = 0, .lamp = false, .night = false},
                            {.selector = 1, .electrical_failure = true},
                            {.selector = 0, .lamp = true}};
  std::vector<Frame> fresh;
  for (const State& s : sequence) fresh.push_back(draw(s));
  PanelHost host;
  host.load(test::module_path());
  host.start();
  for (size_t i = 0; i < std::size(sequence); ++i) {
    apply(host, sequence[i]);
    host.frame();
    EXPECT_EQ(host.canvas().pixels, fresh[i].pixels) << "state " << i;
  }
}

// The host draws each element as element_list_update read it. A gauge that
// sets its lamp's hidden bit only after the update (the same calls, one
// step out of order) shows in each frame what ours showed in the one
// before; its first update finds the lamp as loaded, shown.
TEST(Drawing, ALampSetAfterTheUpdateShowsFromTheNextUpdateOn) {
  const struct {
    double a, b;
  } sequence[] = {{1, 1}, {0, 0}, {0, 0}, {1, 1}, {1, 0}, {1, 1}, {0, 1}, {0, 1}};
  // One host at a time: each module's frames through the sequence.
  auto frames = [&](const std::string& module) {
    PanelHost host;
    host.load(module);
    host.start();
    std::vector<Frame> out;
    for (const auto& s : sequence) {
      host.set_var(0x0A, s.a);
      host.set_var(0x301, s.b);
      host.frame();
      out.push_back(host.canvas());
    }
    return out;
  };
  const std::vector<Frame> ours = frames(test::module_path());
  const std::vector<Frame> lagging = frames(test::fixture_path("broken_lamp_after_update.gau"));
  for (size_t i = 0; i < std::size(sequence); ++i)
    EXPECT_EQ(lagging[i].pixels, ours[i ? i - 1 : 0].pixels) << "frame " << i;
}

// render draws the first update: there the lagging lamp is still as loaded,
// lit, whatever the variables say.
TEST(RenderCommand, ShowsTheLampAsTheUpdateReadIt) {
  auto render = [](const std::string& module, double a, double b) {
    std::string out = "render_lamp_test.png";  // in the build's working folder
    std::remove(out.c_str());
    panelhost::CommandArgs args;
    args.words = {module,
                  "-o",
                  out,
                  "--set",
                  "0x0A=" + panelhost::number_text(a),
                  "--set",
                  "0x301=" + panelhost::number_text(b)};
    EXPECT_EQ(panelhost::command_render(args), 0);
    int w = 0, h = 0, n = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> png(stbi_load(out.c_str(), &w, &h, &n, 3),
                                                        stbi_image_free);
    EXPECT_TRUE(png) << out << " cannot be read";
    return png ? std::vector<unsigned char>(png.get(), png.get() + size_t(w) * size_t(h) * 3)
               : std::vector<unsigned char>();
  };
  const std::string lagging = test::fixture_path("broken_lamp_after_update.gau");
  const std::vector<unsigned char> lit = render(test::module_path(), 1, 1);
  const struct { double a, b; } cases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "0x0A = " << c.a << ", 0x301 = " << c.b);
    EXPECT_EQ(render(lagging, c.a, c.b), lit);
    EXPECT_EQ(render(test::module_path(), c.a, c.b) == lit, c.a != 0 && c.b != 0);
  }
}

// The render command, in-process: a PNG of the requested size.
TEST(RenderCommand, WritesAPngAtTheRequestedScale) {
  std::string out = "render_test.png";  // in the build's working folder
  std::remove(out.c_str());
  panelhost::CommandArgs args;
  args.words = {test::module_path(), "-o",      out, "--set", "0x350=1", "--set", "10=0x1",
                "--night",           "--scale", "3"};
  ASSERT_EQ(panelhost::command_render(args), 0);
  std::ifstream png(out, std::ios::binary);
  std::vector<uint8_t> head(24);
  png.read(reinterpret_cast<char*>(head.data()), 24);
  ASSERT_TRUE(png);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), head.begin()));
  auto be32 = [&](size_t at) {
    return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 |
           head[at + 3];
  };
  EXPECT_EQ(be32(16), 168u * 3);
  EXPECT_EQ(be32(20), 40u * 3);
}

}  // namespace

// preview: each state's picture under a label that names it. Read back from
// the sheet: every label band holds ink, and no two labels are the same.
TEST(PreviewCommand, LabelsEachStateOnTheContactSheet) {
  std::string dir = "preview_test";  // in this build's own working folder
  std::filesystem::create_directories(dir);
  panelhost::CommandArgs args;
  args.words = {test::module_path(), dir, "--scale", "2"};
  ASSERT_EQ(panelhost::command_preview(args), 0);
  int w = 0, h = 0, n = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> png(
      stbi_load((dir + "/contact_sheet.png").c_str(), &w, &h, &n, 3), stbi_image_free);
  ASSERT_TRUE(png) << "the contact sheet cannot be read";
  const int scale = 2, margin = 8 * scale, label = panelhost::text_height(1), tile = 40 * scale;
  ASSERT_EQ(h, margin + 5 * (label + tile + margin));
  auto rgb = [&](int x, int y) {
    const unsigned char* p = png.get() + (size_t(y) * size_t(w) + size_t(x)) * 3;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  const uint32_t panel = rgb(0, 0);
  std::set<std::vector<bool>> labels;
  for (int i = 0; i < 5; ++i) {
    int top = margin + i * (label + tile + margin);
    std::vector<bool> ink;
    for (int y = top; y < top + label; ++y)
      for (int x = 0; x < w; ++x) ink.push_back(rgb(x, y) != panel);
    EXPECT_GT(std::count(ink.begin(), ink.end(), true), 50) << "state " << i << " has no label";
    labels.insert(ink);
  }
  EXPECT_EQ(labels.size(), 5u) << "two states carry the same label";
}

// preview outlines, in each state's picture on the sheet, what differs from
// the state above it: the lamp lit by day, which differs from the unlit
// button only faintly, is outlined; the third button is not where only the
// selector changed; the first state has nothing above it.
TEST(PreviewCommand, OutlinesWhatDiffersFromTheStateAbove) {
  std::string dir = "preview_outline_test";
  std::filesystem::create_directories(dir);
  panelhost::CommandArgs args;
  args.words = {test::module_path(), dir, "--scale", "2", "-q"};
  ASSERT_EQ(panelhost::command_preview(args), 0);
  int w = 0, h = 0, n = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> png(
      stbi_load((dir + "/contact_sheet.png").c_str(), &w, &h, &n, 3), stbi_image_free);
  ASSERT_TRUE(png) << "the contact sheet cannot be read";
  const int scale = 2, margin = 8 * scale, label = panelhost::text_height(1), tile = 40 * scale;
  auto outlined = [&](int x, int y) {
    const unsigned char* p = png.get() + (size_t(y) * size_t(w) + size_t(x)) * 3;
    return p[0] == 64 && p[1] == 200 && p[2] == 255;
  };
  // Outline pixels in a state's band (the tile and the margin around it),
  // over the gauge's columns from x1 to x2 (background pixels).
  auto count = [&](int state, int x1, int x2) {
    const int top = margin + state * (label + tile + margin) + label;
    int found = 0;
    for (int y = top - margin / 2; y < top + tile + margin / 2; ++y)
      for (int x = margin + x1 * scale; x < std::min(w, margin + x2 * scale); ++x)
        found += outlined(x, y);
    return found;
  };
  const auto& third = panelhost::gauge_records::RECTS[panelhost::gauge::THIRD_BUTTON_REGION];
  EXPECT_EQ(count(0, -4, 172), 0) << "NAV lit, the first state, has nothing above it";
  EXPECT_GT(count(1, 9, 99), 0) << "GPS lit: the selector changed";
  EXPECT_EQ(count(1, third.x, third.x + third.width), 0) << "GPS lit: the third button did not";
  EXPECT_GT(count(2, third.x, third.x + third.width), 0) << "lamp lit: the lamp is outlined";
  // The state's own picture is as render draws it, with no outline.
  std::unique_ptr<unsigned char, void (*)(void*)> lamp(
      stbi_load((dir + "/0xa_0x301_set.png").c_str(), &w, &h, &n, 4), stbi_image_free);
  ASSERT_TRUE(lamp);
  for (int i = 0; i < w * h; ++i)
    ASSERT_FALSE(lamp.get()[4 * i] == 64 && lamp.get()[4 * i + 1] == 200 &&
                 lamp.get()[4 * i + 2] == 255)
        << "an outline in 0xa_0x301_set.png";
}
