// The NAV/GPS selector: which icon the value callback picks, and what a
// click does, over the values the host may report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "gauge_host.h"

namespace {

using test::GaugeHostTest;
using Selector = GaugeHostTest;
using Calls = std::vector<std::string>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Zero (either sign) shows NAV; everything else, NaN included, GPS.
TEST_F(Selector, IconValueIsZeroOnlyForZero) {
  const struct {
    double value;
    double icon;
  } cases[] = {
      {0.0, 0},  {-0.0, 0}, {1.0, 1}, {2.0, 1},  {0.5, 1},
      {-1.0, 1}, {nan, 1},  {inf, 1}, {-inf, 1}, {std::numeric_limits<double>::denorm_min(), 1}};
  host.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    host.set_var(0x350, c.value);
    host.update();
    EXPECT_EQ(selector().icon_value, c.icon);
    EXPECT_FALSE(std::signbit(selector().icon_value));
    EXPECT_EQ(selector().current_icon, int(c.icon));
  }
}

// A click plays the sound and then sends the toggle event, for exactly 0
// and 1; any other value blocks it. The routine returns 0 either way.
TEST_F(Selector, ClickTogglesOnlyFromZeroOrOne) {
  const Calls toggles = {"lookup_var(var 0x350)",
                         "PlaySoundA(\"sound\\Mirvoclick.wav\", 0x0, 0x20001)",
                         "trigger_key_event(0x10347, 0x0)"};
  const Calls blocked = {"lookup_var(var 0x350)"};
  const struct {
    double value;
    bool toggles;
  } cases[] = {{0.0, true},
               {-0.0, true},
               {1.0, true},
               {2.0, false},
               {0.5, false},
               {-1.0, false},
               {nan, false},
               {inf, false},
               {-inf, false},
               {std::nextafter(1.0, 2.0), false},
               {std::nextafter(1.0, 0.0), false},
               {std::numeric_limits<double>::denorm_min(), false}};
  host.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    host.set_var(0x350, c.value);
    forget();
    EXPECT_EQ(click_selector(), 0);
    EXPECT_EQ(service_calls(), c.toggles ? toggles : blocked);
  }
}

// The click looks up the selector's own record of 0x350: one of the
// module's, the same on every click, that no element holds (never the
// icon's record from the chain) and that initialize_var never bound.
TEST_F(Selector, ClickLooksUpTheSelectorsOwnRecord) {
  host.start();
  std::set<const MODULE_VAR*> bound;
  for (const panelhost::BoundaryCall& c : calls()) {
    if (c.is(panelhost::Call::INITIALIZE_VAR))
      bound.insert(reinterpret_cast<MODULE_VAR*>(uintptr_t(c.args[0])));
  }
  const MODULE_VAR* first = nullptr;
  for (double value : {0.0, 1.0, 2.0}) {
    SCOPED_TRACE(value);
    host.set_var(0x350, value);
    forget();
    click_selector();
    ASSERT_GE(calls().size(), 2u);
    const panelhost::BoundaryCall& lookup = calls()[1];
    ASSERT_TRUE(lookup.is(panelhost::Call::LOOKUP_VAR));
    auto* var = reinterpret_cast<const MODULE_VAR*>(uintptr_t(lookup.args[0]));
    ASSERT_TRUE(host.contains(var, sizeof *var));
    EXPECT_EQ(var->id, 0x350u);
    EXPECT_EQ(var->var_value, value) << "the host's value lands in the record looked up";
    EXPECT_EQ(bound.count(var), 0u);
    if (!first) first = var;
    EXPECT_EQ(var, first);
    const uintptr_t at = uintptr_t(var);
    for (size_t i = 0; i < host.elements().size(); ++i) {
      const uintptr_t e = uintptr_t(element(i));
      const size_t size = i == 1 ? sizeof(ELEMENT_ICON) : sizeof(ELEMENT_STATIC_IMAGE);
      EXPECT_FALSE(at + sizeof *var > e && at < e + size) << "inside element " << i;
    }
  }
}

TEST_F(Selector, TwoClicksSendTwoEventsAndTwoSounds) {
  host.start();
  forget();
  click_selector();
  click_selector();
  int sounds = 0, events = 0;
  for (const auto& c : calls()) {
    sounds += c.is(panelhost::Call::PLAY_SOUND);
    events += c.is(panelhost::Call::TRIGGER_KEY_EVENT);
  }
  EXPECT_EQ(sounds, 2);
  EXPECT_EQ(events, 2);
}

}  // namespace
