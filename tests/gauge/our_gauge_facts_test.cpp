// Our own gauge's facts, beyond the panel system's rules that validate
// judges every module by: its imports, its records field by field (bitmap
// ids and sizes, positions, flags, regions, name, default size), the exact
// calls of each routine, its lamp rule, its selector with its sound and
// events, and the one bit it may write. One test per fact, run on the
// module under test; CTest also runs each on the broken copy of our gauge
// that breaks it, which must fail it with its reason.
#include <gtest/gtest.h>

#include <string>

#include "checks/validate.h"
#include "test_support.h"

namespace {

using panelhost::ValidateCheck;

class OurGaugeFacts : public ::testing::TestWithParam<const ValidateCheck*> {};

TEST_P(OurGaugeFacts, Hold) {
  const ValidateCheck& check = *GetParam();
  panelhost::CheckOptions options;
  options.rules = panelhost::Contract::OUR_GAUGE;
  const panelhost::CheckOutcome o = panelhost::run_check(check, test::module_path(), options);
  // The reason is printed on a line of its own, for the broken copies' runs.
  EXPECT_TRUE(o.passed) << "\nfact failed: " << check.name << ": " << o.detail << "\n";
}

std::vector<const ValidateCheck*> facts() {
  std::vector<const ValidateCheck*> out;
  for (const ValidateCheck& c : panelhost::our_gauge_checks()) out.push_back(&c);
  return out;
}

std::string fact_name(const ::testing::TestParamInfo<const ValidateCheck*>& info) {
  std::string name = info.param->name;
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Ours, OurGaugeFacts, ::testing::ValuesIn(facts()), fact_name);

// The panel system's rules and our facts are two tables: validate runs the
// first alone, and none of its descriptions names our gauge's numbers.
TEST(OurGaugeFactsTable, ValidateRunsNoneOfThem) {
  for (const ValidateCheck& c : panelhost::validate_checks()) {
    SCOPED_TRACE(c.name);
    for (const char* ours : {"0x1000", "0x1500", "0x1503", "0x2000", "0x350", "0x301", "0x10174",
                             "0x10347", "Mirvo", "lamp", "selector", "PlaySoundA"})
      EXPECT_EQ(c.description.find(ours), std::string::npos) << c.description;
  }
}

}  // namespace
