// Clicks as the host dispatches them: which region a point lands in, which
// buttons a region takes, what a region does, and the whole way from a
// click on GPS to the frame that shows it lit.
#include <gtest/gtest.h>

#include "core/drawn_size.h"
#include "gauge_host.h"

namespace {

using test::GaugeHostTest;
using MouseRegions = GaugeHostTest;
using Button = panelhost::PanelHost::MouseButton;
using Result = panelhost::PanelHost::ClickResult;

constexpr uint32_t TOGGLE = 0x10347;
constexpr uint32_t THIRD = 0x10174;

// What a click does, as seen from outside the module.
enum Effect { NOTHING, TOGGLES, THIRD_EVENT };

class ClickTest : public GaugeHostTest {
 protected:
  void SetUp() override {
    GaugeHostTest::SetUp();
    host.start();
    host.frame();
    forget();
  }
  int sounds() const {
    int n = 0;
    for (const auto& c : calls()) n += c.is(panelhost::Call::PLAY_SOUND);
    return n;
  }
  std::vector<uint32_t> event_ids() const {
    std::vector<uint32_t> ids;
    for (const auto& e : sent()) {
      EXPECT_EQ(e.value, 0u) << "event " << e.id;
      ids.push_back(e.id);
    }
    return ids;
  }
  void expect_effect(Effect effect, double selector_before) {
    switch (effect) {
      case NOTHING:
        EXPECT_TRUE(calls().empty()) << "nothing may cross the boundary";
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(host.var(0x350), selector_before);
        break;
      case TOGGLES:
        EXPECT_EQ(service_calls(),
                  (std::vector<std::string>{"lookup_var(var 0x350)",
                                            "PlaySoundA(\"sound\\Mirvoclick.wav\", 0x0, 0x20001)",
                                            "trigger_key_event(0x10347, 0x0)"}));
        EXPECT_EQ(event_ids(), std::vector<uint32_t>{TOGGLE});
        EXPECT_EQ(host.var(0x350), 1 - selector_before);
        break;
      case THIRD_EVENT:
        EXPECT_TRUE(calls().empty()) << "no routine of the module runs";
        EXPECT_EQ(event_ids(), std::vector<uint32_t>{THIRD});
        EXPECT_EQ(host.var(0x350), selector_before);
        break;
    }
  }
};

// Points on and around both regions, in background pixels. Region 2 is
// x 9 to 98 and y 4 to 41, but the strip ends at y 39; region 3 is x 122
// to 155 and y 6 to 39.
TEST_F(ClickTest, LeftClickLandsOnlyInsideARegion) {
  const struct {
    const char* where;
    PIXPOINT point;
    Effect effect;
  } cases[] = {
      {"NAV button", {27, 20}, TOGGLES},
      {"NAV button's top-left pixel", {11, 4}, TOGGLES},
      {"GPS button", {83, 20}, TOGGLES},
      {"gap between NAV and GPS", {55, 20}, TOGGLES},
      {"region 2's first column", {9, 20}, TOGGLES},
      {"left of region 2", {8, 20}, NOTHING},
      {"region 2's last column", {98, 20}, TOGGLES},
      {"GPS button at x 99", {99, 20}, NOTHING},
      {"region 2's top row", {50, 4}, TOGGLES},
      {"above region 2", {50, 3}, NOTHING},
      {"the strip's bottom row", {50, 39}, TOGGLES},
      {"region 2 below the strip", {50, 40}, NOTHING},
      {"third button", {139, 20}, THIRD_EVENT},
      {"region 3's first column", {122, 20}, THIRD_EVENT},
      {"left of region 3", {121, 20}, NOTHING},
      {"region 3's last column", {155, 20}, THIRD_EVENT},
      {"right of region 3", {156, 20}, NOTHING},
      {"third button's top row", {139, 4}, NOTHING},
      {"third button's second row", {139, 5}, NOTHING},
      {"region 3's top row", {139, 6}, THIRD_EVENT},
      {"region 3's bottom row", {139, 39}, THIRD_EVENT},
      {"left margin", {3, 20}, NOTHING},
      {"between GPS and the third button", {110, 20}, NOTHING},
      {"right margin", {160, 20}, NOTHING},
      {"top-left corner", {0, 0}, NOTHING},
      {"bottom-right corner", {167, 39}, NOTHING},
      {"right of the strip", {200, 20}, NOTHING},
      {"left of the strip", {-1, 20}, NOTHING},
      {"above the strip", {20, -5}, NOTHING},
  };
  for (double selector : {0.0, 1.0}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.where << ", selector " << selector);
      host.set_var(0x350, selector);
      forget();
      Result r = host.click(c.point);
      expect_effect(c.effect, selector);
      EXPECT_EQ(r.action, c.effect == NOTHING   ? Result::NOTHING
                          : c.effect == TOGGLES ? Result::ROUTINE
                                                : Result::EVENT);
    }
  }
}

// The size mouse_list_install is handed bounds clicks as it was then: a
// later change to the record it points at moves no bound.
TEST_F(ClickTest, ClicksKeepTheSizeTheListWasInstalledWith) {
  auto* size = const_cast<PIXPOINT*>(host.mouse_size());
  ASSERT_NE(size, nullptr);
  *size = {100, 20};
  Result r = host.click({139, 30});
  expect_effect(THIRD_EVENT, host.var(0x350));
  EXPECT_EQ(r.action, Result::EVENT);
}

// Both regions take a single left click and nothing else.
TEST_F(ClickTest, OtherButtonsDoNothingOnEitherRegion) {
  for (Button button : {Button::RIGHT, Button::MIDDLE}) {
    for (PIXPOINT p : {PIXPOINT{27, 20}, PIXPOINT{55, 20}, PIXPOINT{83, 20}, PIXPOINT{139, 20}}) {
      SCOPED_TRACE(testing::Message() << "button " << int(button) << " at " << p.x);
      forget();
      Result r = host.click(p, button);
      expect_effect(NOTHING, 0);
      EXPECT_EQ(r.action, Result::NOTHING);
      EXPECT_NE(r.region, -1) << "the point is in a region, which declines the button";
    }
  }
}

TEST_F(ClickTest, RoutineGetsTheLeftSingleFlag) {
  host.click({83, 20});
  ASSERT_FALSE(calls().empty());
  EXPECT_TRUE(calls()[0].is(panelhost::Call::MOUSE_ROUTINE));
  EXPECT_EQ(calls()[0].args.at(1), uint32_t(MOUSE_LEFTSINGLE));
}

TEST_F(ClickTest, ThirdButtonSendsItsEventWhateverTheLampShows) {
  for (double lamp : {0.0, 1.0, 0.0}) {
    SCOPED_TRACE(lamp);
    host.set_var(0x0A, lamp);
    host.set_var(0x301, 1);
    host.frame();
    ASSERT_EQ((element(2)->image_flags & IMAGE_HIDDEN) == 0, lamp != 0);
    forget();
    host.click({139, 20});
    expect_effect(THIRD_EVENT, 0);
    EXPECT_EQ(sounds(), 0);
  }
}

TEST_F(ClickTest, EachClickIsItsOwnEventAndSound) {
  host.click({83, 20});
  host.click({27, 20});
  host.click({139, 20});
  EXPECT_EQ(event_ids(), (std::vector<uint32_t>{TOGGLE, TOGGLE, THIRD}));
  EXPECT_EQ(sounds(), 2);
  EXPECT_EQ(host.var(0x350), 0.0) << "toggled twice";
}

// Drawn at a scale, a point is a pixel of the larger picture: pixel (x, y)
// of the strip covers x * N to x * N + N - 1.
TEST_F(ClickTest, PointsAtAScaleMapBackToBackgroundPixels) {
  const struct {
    int scale;
    PIXPOINT point;
    PIXPOINT background;
    Effect effect;
  } cases[] = {
      {2, {166, 40}, {83, 20}, TOGGLES},  {2, {197, 41}, {98, 20}, TOGGLES},
      {2, {198, 40}, {99, 20}, NOTHING},  {2, {16, 40}, {8, 20}, NOTHING},
      {2, {18, 40}, {9, 20}, TOGGLES},    {3, {366, 60}, {122, 20}, THIRD_EVENT},
      {3, {365, 60}, {121, 20}, NOTHING}, {3, {417, 18}, {139, 6}, THIRD_EVENT},
      {3, {417, 17}, {139, 5}, NOTHING},  {4, {332, 80}, {83, 20}, TOGGLES},
      {4, {672, 80}, {168, 20}, NOTHING}, {1, {83, 20}, {83, 20}, TOGGLES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "scale " << c.scale << " at " << c.point.x << ", " << c.point.y);
    host.set_var(0x350, 0);
    forget();
    Result r = host.click(c.point, Button::LEFT, panelhost::DrawnSize::times(c.scale));
    EXPECT_EQ(r.point.x, c.background.x);
    EXPECT_EQ(r.point.y, c.background.y);
    expect_effect(c.effect, 0);
  }
  EXPECT_THROW(host.click({1, 1}, Button::LEFT, panelhost::DrawnSize::times(0)),
               panelhost::HostError);
}

// Regions are live from mouse_list_register in install to
// mouse_list_unregister in kill.
TEST_F(MouseRegions, ClicksReachOnlyRegisteredRegions) {
  EXPECT_EQ(host.click({83, 20}).action, Result::NOTHING) << "loaded, not installed";
  host.start();
  EXPECT_EQ(host.click({83, 20}).action, Result::ROUTINE);
  host.kill();
  forget();
  EXPECT_EQ(host.click({83, 20}).action, Result::NOTHING) << "unregistered";
  EXPECT_EQ(host.click({139, 20}).action, Result::NOTHING) << "unregistered";
  EXPECT_TRUE(sent().empty());
  host.start();
  EXPECT_EQ(host.click({139, 20}).action, Result::EVENT) << "registered again";
}

// Amber pixels (red well above blue) on a 33 x 33 key at (x0, 4); the grey
// keys have none.
int amber_pixels(const panelhost::Frame& f, int x0) {
  int n = 0;
  for (int y = 4; y <= 36; ++y) {
    for (int x = x0; x <= x0 + 32; ++x) n += f.at(x, y).r - f.at(x, y).b > 60;
  }
  return n;
}

// With the selector at 0, a click on GPS plays the click and sends the
// toggle; the host sets the selector to 1; the click alone changes nothing
// on screen, and the next frame shows GPS lit.
TEST_F(ClickTest, TypicalEventEndsWithGpsLit) {
  host.set_var(0x350, 0);
  host.frame();
  ASSERT_GT(amber_pixels(host.canvas(), 11), 500) << "NAV lit at rest";
  ASSERT_EQ(amber_pixels(host.canvas(), 67), 0);
  forget();

  host.click({83, 20});
  using panelhost::Call;
  std::vector<Call> order;
  for (const auto& c : calls()) order.push_back(c.call);
  EXPECT_EQ(order, (std::vector<Call>{Call::MOUSE_ROUTINE, Call::LOOKUP_VAR, Call::PLAY_SOUND,
                                      Call::TRIGGER_KEY_EVENT}));
  EXPECT_EQ(service_calls()[1], "PlaySoundA(\"sound\\Mirvoclick.wav\", 0x0, 0x20001)");
  EXPECT_EQ(event_ids(), std::vector<uint32_t>{TOGGLE});
  EXPECT_EQ(host.var(0x350), 1.0);
  EXPECT_GT(amber_pixels(host.canvas(), 11), 500) << "not redrawn by the click";

  host.frame();
  EXPECT_EQ(selector().current_icon, 1);
  EXPECT_EQ(amber_pixels(host.canvas(), 11), 0);
  EXPECT_GT(amber_pixels(host.canvas(), 67), 500) << "GPS lit";
}

// Drawn at any size, a click on a drawn pixel is a click on the background
// pixel it shows: at every pixel of the picture, the click lands in the
// region whose outline (as the viewer draws it) holds the pixel, and the
// pixel has the colour of the point the click reached.
TEST_F(ClickTest, AtEverySizeEveryDrawnPixelClicksWhatItShows) {
  using panelhost::DrawnSize;
  const panelhost::Frame canvas = host.canvas();
  ASSERT_EQ(canvas.width, 168);
  const struct {
    const char* name;
    DrawnSize size;
  } sizes[] = {
      {"natural", DrawnSize::pixels(168, 40)}, {"x0.75", DrawnSize::pixels(126, 30)},
      {"x1.5", DrawnSize::pixels(252, 60)},    {"1x1", DrawnSize::pixels(1, 1)},
      {"300x40", DrawnSize::pixels(300, 40)},  {"a scale", DrawnSize::times(2)},
  };
  const panelhost::MouseList list = host.mouse_list();
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.name);
    const panelhost::Drawing drawing(canvas.width, canvas.height, s.size);
    const panelhost::Frame picture = panelhost::draw_at(canvas, s.size);
    std::vector<std::pair<int, panelhost::PixelBox>> outlines;
    for (size_t n = 0; n < list.records.size(); ++n) {
      const MOUSERECT* r = list.records[n];
      if (r->rect_type == MOUSE_RECT_CHILD)
        outlines.push_back({int(n), drawing.drawn_box({r->x, r->y, r->width, r->height})});
    }
    int wrong = 0, routines = 0, events = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        int outlined = -1;
        for (const auto& [n, b] : outlines) {
          if (outlined < 0 && x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height)
            outlined = n;
        }
        Result r = host.click({x, y}, Button::LEFT, s.size);
        routines += r.action == Result::ROUTINE;
        events += r.action == Result::EVENT;
        bool right = r.region == outlined && canvas.contains(r.point.x, r.point.y) &&
                     picture.at(x, y) == canvas.at(r.point.x, r.point.y);
        if (!right && ++wrong <= 5)
          ADD_FAILURE() << "drawn pixel " << x << ", " << y << " clicked " << r.point.x << ", "
                        << r.point.y << " in region " << r.region << ", outlined in " << outlined;
      }
    }
    EXPECT_EQ(wrong, 0);
    if (picture.width > 1) {
      EXPECT_GT(routines, 0);
      EXPECT_GT(events, 0);
    }
  }
}

}  // namespace
