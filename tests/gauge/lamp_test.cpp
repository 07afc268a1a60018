// The third button's lamp: shown exactly while both lamp variables are
// non-zero, with the hidden bit already right when the host refreshes.
#include <gtest/gtest.h>

#include <limits>

#include "gauge_host.h"

namespace {

using test::GaugeHostTest;
using Lamp = GaugeHostTest;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST_F(Lamp, LampIsShownExactlyWhileBothValuesAreNonZero) {
  const struct {
    double a, b;
    bool shown;
  } cases[] = {
      {1, 1, true},       {0, 1, false},   {1, 0, false},
      {0, 0, false},      {-1, 0.5, true}, {-0.0, 1, false},
      {1, -0.0, false},   {nan, 1, true},  {1, inf, true},
      {-inf, -inf, true}, {2, 3, true},    {std::numeric_limits<double>::denorm_min(), 1, true},
      {1, 1, true},
  };
  host.start();
  EXPECT_EQ(element(2)->image_flags, 0x7u) << "the lamp starts shown";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    host.set_var(0x0A, c.a);
    host.set_var(0x301, c.b);
    host.update();
    uint32_t expected = c.shown ? 0x7u : 0x40000007u;
    EXPECT_EQ(lamp().flags_at_update, expected) << "as element_list_update saw it";
    EXPECT_EQ(element(2)->image_flags, expected);
  }
}

// The rule changes the hidden bit alone: bits the host keeps in the same
// word survive an update that shows the lamp and one that hides it. Each
// update starts from the other state, so the bit really changes.
TEST_F(Lamp, LampRuleKeepsTheOtherBitsOfItsFlags) {
  const struct {
    uint32_t host_bits;
    double a;
    bool shown;
  } cases[] = {
      {0x100, 1, true},       {0x100, 0, false},         {0x8, 1, true},
      {0x8, 0, false},        {0x80000000, 1, true},     {0x80000000, 0, false},
      {0x20000108, -1, true}, {0x20000108, -0.0, false},
  };
  host.start();
  host.set_var(0x301, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.host_bits << (c.shown ? " shown" : " hidden"));
    element(2)->image_flags = 0x7u | c.host_bits | (c.shown ? 0x40000000u : 0u);
    host.set_var(0x0A, c.a);
    host.update();
    EXPECT_EQ(element(2)->image_flags, 0x7u | c.host_bits | (c.shown ? 0u : 0x40000000u));
  }
}

// Both variables are looked up even when the first is already zero, and
// neither kill nor a new install resets the bit.
TEST_F(Lamp, LampKeepsItsLastStateAcrossKillAndInstall) {
  host.start();
  host.set_var(0x0A, 0);
  forget();
  host.update();
  EXPECT_EQ(service_calls()[1], "lookup_var(var 0x301)");
  host.kill();
  host.start();
  EXPECT_EQ(element(2)->image_flags, 0x40000007u);
}

}  // namespace
