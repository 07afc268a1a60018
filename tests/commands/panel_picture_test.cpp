// panelhost panel on the test aircraft (tests/install/sim): the window's
// picture holds the background scaled to the design size, our gauge at its
// place exactly as render draws it at that size, and an outline where a
// gauge of a module the host cannot load is.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <windows.h>

#include <array>
#include <memory>
#include <optional>

#include "install/files.h"
#include "process/child_process.h"
#include "support/module_names.h"
#include "support/whole_file.h"
#include "test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace {

namespace fs = panelhost::install;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::array<uint8_t, 4> at(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Picture read_png(const std::string& path) {
  Picture p;
  int n = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> data(
      stbi_load(path.c_str(), &p.width, &p.height, &n, 4), stbi_image_free);
  if (!data) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  p.rgba.assign(data.get(), data.get() + size_t(p.width) * p.height * 4);
  return p;
}

// The background's pixel (x, y): every pixel of it different from its
// neighbours, so a picture scaled from the wrong pixel shows.
std::array<uint8_t, 4> background_pixel(int x, int y) {
  return {uint8_t(x * 7), uint8_t(y * 5 + 40), uint8_t((x + y) * 3), 255};
}

std::string background_bmp(int width, int height) {
  std::string pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) pixels += char(background_pixel(x, y)[size_t(c)]);
  std::string bytes;
  stbi_write_bmp_to_func(
      [](void* to, void* data, int size) {
        static_cast<std::string*>(to)->append(static_cast<const char*>(data), size_t(size));
      },
      &bytes, width, height, 3, pixels.data());
  return bytes;
}

std::string read(const std::string& path) {
  std::optional<std::string> bytes = panelhost::read_file(path);
  if (!bytes) ADD_FAILURE() << "cannot read " << path;
  return bytes.value_or("");
}

void write(const std::string& path, const std::string& bytes) {
  ASSERT_EQ(panelhost::write_whole(path, bytes, true), "") << path;
}

const char* const OUR_LINE = "gauge04=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS, ";

// The test aircraft's panel file with our gauge's line added after its
// last gauge line, placed as `place` says ("240, 120, 252, 60"); its
// backgrounds at half the design size, so each is drawn scaled twice over.
// Other_Radio, Other_Clock and Other_Gps are files in the simulator's
// Gauges folder that are no modules: those gauges are outlined.
class PanelPicture : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = test::fresh_temp_folder("panelhost-panel");
    panel_ = root_ + "\\SimObjects\\Airplanes\\Test_Plane\\panel";
    for (const std::string& dir : {root_, root_ + "\\SimObjects", root_ + "\\SimObjects\\Airplanes",
                                   root_ + "\\SimObjects\\Airplanes\\Test_Plane", panel_,
                                   root_ + "\\Gauges", root_ + "\\out"})
      CreateDirectoryA(dir.c_str(), nullptr);
    for (const char* other : {"Other_Radio.gau", "Other_Clock.gau", "Other_Gps.gau"})
      write(root_ + "\\Gauges\\" + other,
            read(std::string("Z:" INSTALL_TREE "\\sim\\Gauges\\") + other));
    write(panel_ + "\\panel_background.bmp", background_bmp(320, 100));
    write(panel_ + "\\gps_background.bmp", background_bmp(150, 75));
  }
  void TearDown() override { test::remove_tree(root_); }

  void panel_file(const std::string& our_line) {
    std::string cfg =
        read("Z:" INSTALL_TREE "\\sim\\SimObjects\\Airplanes\\Test_Plane\\panel\\panel.cfg");
    const std::string after = "// the lower row is for avionics\r\n";
    size_t at = cfg.find(after);
    ASSERT_NE(at, std::string::npos);
    cfg.insert(at + after.size(), our_line + "\r\n");
    write(panel_ + "\\panel.cfg", cfg);
  }

  panelhost::ChildResult panel(std::vector<std::string> words) {
    words.insert(words.begin(), {"panel", panel_ + "\\panel.cfg", "-o", root_ + "\\out"});
    return panelhost::run_program(test::program_path(), words, 120000);
  }

  // `render` of `module` at W x H, as our gauge must show in the window.
  Picture render(const std::string& module, int width, int height) {
    std::string out = root_ + "\\render.png";
    panelhost::ChildResult r =
        panelhost::run_program(test::program_path(),
                               {"render", module, "--size",
                                std::to_string(width) + "x" + std::to_string(height), "-o", out},
                               120000);
    EXPECT_EQ(r.exit_code, 0u) << r.errors;
    return read_png(out);
  }

  std::string root_, panel_;
};

struct Box {
  int x, y, w, h;
  bool holds(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Window00's gauges of other modules, where they are outlined: the radio's
// two (the transponder without a size, its module no module to say it:
// a 24 x 24 marker), the clock with a width alone (outlined square).
const Box OUTLINED[] = {{20, 10, 200, 60}, {20, 80, 24, 24}, {520, 20, 80, 80}};

TEST_F(PanelPicture, OurGaugeDrawnAsRenderDrawsItAtItsPlaceAndSize) {
  struct Case {
    const char* place;  // after the gauge's name, as the gauge line has it
    const char* how;    // how the module is found
    Box box;            // where it must be drawn
    int scaled = 2;     // the background's pixel is this many each way in the window
  } cases[] = {
      {"240, 120, 252, 60", "--module", {240, 120, 252, 60}},
      {"240, 120, 168, 40", "panel folder", {240, 120, 168, 40}},
      {"250, 110, 336", "Gauges", {250, 110, 336, 80}},  // W alone: the aspect kept
      {"10, 140", "--module", {10, 140, 168, 40}},       // neither: natural size
      {"300, 100, 100, 90", "panel folder", {300, 100, 100, 90}},
      {"240, 120, 252, 60", "--module", {240, 120, 252, 60}, 1},  // at the design size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place) + ", found by " + c.how + ", background scaled " +
                 std::to_string(c.scaled));
    write(panel_ + "\\panel_background.bmp", background_bmp(640 / c.scaled, 200 / c.scaled));
    panel_file(OUR_LINE + std::string(c.place));
    std::vector<std::string> words;
    DeleteFileA((panel_ + "\\Mirvo_Pellastro_NAV_GPS.gau").c_str());
    DeleteFileA((root_ + "\\Gauges\\Mirvo_Pellastro_NAV_GPS.gau").c_str());
    if (std::string(c.how) == "--module")
      words = {"--module", test::module_path()};
    else if (std::string(c.how) == "panel folder")
      write(panel_ + "\\Mirvo_Pellastro_NAV_GPS.gau", read(test::module_path()));
    else
      write(root_ + "\\Gauges\\Mirvo_Pellastro_NAV_GPS.gau", read(test::module_path()));

    panelhost::ChildResult r = panel(words);
    ASSERT_EQ(r.exit_code, 0u) << r.output << r.errors;
    EXPECT_NE(r.output.find("1 gauge drawn, 3 outlined"), std::string::npos) << r.output;

    Picture window = read_png(root_ + "\\out\\window00.png");
    ASSERT_EQ(window.width, 640);
    ASSERT_EQ(window.height, 200);
    Picture gauge = render(test::module_path(), c.box.w, c.box.h);
    ASSERT_EQ(gauge.width, c.box.w);
    ASSERT_EQ(gauge.height, c.box.h);

    int wrong_gauge = 0, wrong_background = 0, outlines = 0;
    for (int y = 0; y < window.height; ++y) {
      for (int x = 0; x < window.width; ++x) {
        std::array<uint8_t, 4> px = window.at(x, y),
                               back = background_pixel(x / c.scaled, y / c.scaled);
        if (c.box.holds(x, y)) {
          std::array<uint8_t, 4> g = gauge.at(x - c.box.x, y - c.box.y);
          // Where the gauge drew nothing, the background shows.
          std::array<uint8_t, 4> want =
              g[3] == 0 ? back : std::array<uint8_t, 4>{g[0], g[1], g[2], 255};
          wrong_gauge += px != want;
        } else {
          bool outlined = false;
          for (const Box& b : OUTLINED) outlined = outlined || b.holds(x, y);
          if (outlined)
            outlines += px != back;
          else
            wrong_background += px != back;
        }
      }
    }
    EXPECT_EQ(wrong_gauge, 0);
    EXPECT_EQ(wrong_background, 0);
    // Each outline's frame: its four corners are not the background.
    for (const Box& b : OUTLINED) {
      if (c.box.holds(b.x, b.y)) continue;
      for (auto [x, y] : {std::pair{b.x, b.y},
                          {b.x + b.w - 1, b.y},
                          {b.x, b.y + b.h - 1},
                          {b.x + b.w - 1, b.y + b.h - 1}})
        EXPECT_NE(window.at(x, y), background_pixel(x / c.scaled, y / c.scaled))
            << b.x << "," << b.y;
    }
    EXPECT_GT(outlines, 0);

    Picture gps = read_png(root_ + "\\out\\window01.png");
    EXPECT_EQ(gps.width, 300);
    EXPECT_EQ(gps.height, 150);
  }
}

TEST_F(PanelPicture, OneWindowNamedAndTroubleSaid) {
  panel_file(OUR_LINE + std::string("240, 120"));
  panelhost::ChildResult one = panel({"--window", "1", "--module", test::module_path()});
  EXPECT_EQ(one.exit_code, 0u) << one.errors;
  EXPECT_TRUE(fs::exists(root_ + "\\out\\window01.png"));
  EXPECT_FALSE(fs::exists(root_ + "\\out\\window00.png"));

  panelhost::ChildResult unknown = panel({"--window", "7", "--module", test::module_path()});
  EXPECT_EQ(unknown.exit_code, 2u);
  EXPECT_NE(unknown.errors.find("has no [Window07] section"), std::string::npos) << unknown.errors;
  EXPECT_FALSE(fs::exists(root_ + "\\out\\window07.png"));
  EXPECT_FALSE(fs::exists(root_ + "\\out\\window00.png"));

  // A module that crashes while drawing: named, outlined, and exit 1, the
  // other windows drawn all the same.
  std::string crash = test::fixture_path("crash_in_update.gau");
  std::vector<panelhost::ModuleGauge> gauges = panelhost::module_gauges(crash);
  ASSERT_FALSE(gauges.empty());
  panel_file("gauge04=crash_in_update!" + gauges[0].name + ", 240, 120");
  panelhost::ChildResult failed = panel({"--module", crash});
  EXPECT_EQ(failed.exit_code, 1u) << failed.output << failed.errors;
  EXPECT_NE(failed.errors.find("gauge_update crashed"), std::string::npos) << failed.errors;
  EXPECT_TRUE(fs::exists(root_ + "\\out\\window01.png"));
  Picture window = read_png(root_ + "\\out\\window00.png");
  ASSERT_EQ(window.width, 640);
  EXPECT_EQ(window.at(240, 120), (std::array<uint8_t, 4>{230, 48, 48, 255}));  // its red outline
}

// A gauge line outlined for its size does not run its module: one that
// hangs in its first update costs nothing, and the rest is drawn.
TEST_F(PanelPicture, AGaugeOutlinedForItsSizeIsNeverRun) {
  std::string hang = test::fixture_path("broken_hang_update.gau");
  std::vector<panelhost::ModuleGauge> gauges = panelhost::module_gauges(hang);
  ASSERT_FALSE(gauges.empty());
  panel_file("gauge05=broken_hang_update!" + gauges[0].name + ", 240, 120, 5000, 40\r\n" +
             OUR_LINE + "10, 140");
  panelhost::ChildResult r =
      panelhost::run_program(test::program_path(),
                             {"--timeout", "3000", "panel", panel_ + "\\panel.cfg", "-o",
                              root_ + "\\out", "--module", hang, "--module", test::module_path()},
                             120000);
  EXPECT_EQ(r.exit_code, 0u) << r.output << r.errors;
  EXPECT_NE(r.errors.find("is 5000 x 40; a gauge is drawn at 1 to 4096"), std::string::npos)
      << r.errors;
  EXPECT_NE(r.output.find("1 gauge drawn, 4 outlined"), std::string::npos) << r.output;
}

}  // namespace

// Where the file's rules are not certain the picture is drawn all the same,
// with one warning line each; a window that cannot be drawn at all is
// trouble, the others drawn.
TEST_F(PanelPicture, UncertainRulesWarnedAndDrawnOn) {
  struct Case {
    const char* name;
    const char* cfg;
    int code;
    const char* says;            // on stderr
    int width, height;           // window00.png's; 0 when none is written
    std::array<uint8_t, 4> top;  // its top-left pixel
  } cases[] = {
      {"no size_mm: the background's size", "[Window00]\nfile=small.bmp\n", 0,
       "gives no size_mm=W,H; drawn at its background's size, 50 x 30", 50, 30,
       background_pixel(0, 0)},
      {"no such background: plain grey",
       "[Window00]\nfile=nothing.bmp\nsize_mm=40,20\n",
       0,
       "the background nothing.bmp is not in the panel folder",
       40,
       20,
       {62, 70, 76, 255}},
      {"a background that is no BMP",
       "[Window00]\nfile=panel.cfg\nsize_mm=40,20\n",
       0,
       "the background cannot be read: not a BMP",
       40,
       20,
       {62, 70, 76, 255}},
      {"a gauge line without '!'",
       "[Window00]\nfile=small.bmp\nsize_mm=100,60\ngauge00=Other_Radio Comm, 0, 0, 30, 30\n", 0,
       "gauge00: no '!' between module and gauge", 100, 60, background_pixel(0, 0)},
      {"a window given twice: its first section",
       "[Window00]\nfile=small.bmp\nsize_mm=100,60\n[WINDOW00]\nsize_mm=10,10\n", 0,
       "[WINDOW00] is window 0 again; only its first section is drawn", 100, 60,
       background_pixel(0, 0)},
      {"no size at all",
       "[Window00]\nident=MAIN\n[Window01]\nsize_mm=10,10\n",
       2,
       "[Window00] has neither size_mm=W,H nor a background to size it; not drawn",
       0,
       0,
       {}},
      {"too big",
       "[Window00]\nsize_mm=5000,10\n[Window01]\nsize_mm=10,10\n",
       2,
       "[Window00] is 5000 x 10; a window is 1 to 4096 pixels each way; not drawn",
       0,
       0,
       {}},
  };
  write(panel_ + "\\small.bmp", background_bmp(50, 30));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA((root_ + "\\out\\window00.png").c_str());
    DeleteFileA((root_ + "\\out\\window01.png").c_str());
    write(panel_ + "\\panel.cfg", c.cfg);
    panelhost::ChildResult r = panel({});
    EXPECT_EQ(r.exit_code, uint32_t(c.code)) << r.output << r.errors;
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    if (c.width == 0) {
      EXPECT_FALSE(fs::exists(root_ + "\\out\\window00.png"));
      EXPECT_TRUE(fs::exists(root_ + "\\out\\window01.png"));  // the others drawn
      continue;
    }
    Picture p = read_png(root_ + "\\out\\window00.png");
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    if (p.width > 0) {
      EXPECT_EQ(p.at(0, 0), c.top);
    }
  }
}
