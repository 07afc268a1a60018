// How diff's comparing side reads an observing process that did not
// finish: the hang the watchdog ended it for comes as a record, kind and
// call as values, and is taken from there, never from the text the
// process left on stderr.
#include <gtest/gtest.h>

#include <string>

#include "diff/compare.h"

namespace {

using panelhost::Call;
using panelhost::Fault;
using panelhost::FaultKind;
namespace diff = panelhost::diff;

const std::string MODULE = "m.gau";

std::string hang_line(Call call, const std::string& detail) {
  Fault hang;
  hang.kind = FaultKind::HANG;
  hang.call = call;
  hang.detail = detail;
  nlohmann::json line = diff::fault_record(hang);
  line["t"] = "hang";
  return line.dump() + "\n";
}

TEST(DiffProcess, ReadsTheHangFromItsRecord) {
  const std::string step = R"({"t": "step", "step": 1})"
                           "\n";
  const std::string watchdog = "panelhost: m.gau: gauge_draw did not return within 500 ms\n";
  const struct {
    const char* what;
    std::string output, errors;
    uint32_t exit_code;
    std::string kind, text, trouble;  // the death, or the trouble
  } cases[] = {
      {"a hang, whatever stderr says",
       step + hang_line(Call::GAUGE_DRAW, "m.gau: gauge_draw did not return within 500 ms"),
       "panelhost: something else\n", 1, "hang", "gauge_draw did not return within 500 ms", ""},
      {"the system's own work, which is no fault of the module's",
       hang_line(Call::SYSTEM_WORK,
                 "m.gau: loading WINMM.dll, which it imports, did not finish within 60000 ms"),
       "", 1, "", "", "loading WINMM.dll, which it imports, did not finish within 60000 ms"},
      {"the watchdog's words without its record are no hang", step, watchdog, 1, "host error",
       "gauge_draw did not return within 500 ms", ""},
      {"a process that died", step, "", 0xC0000005, "died",
       "the process died: access violation (exception 0xc0000005)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diff::Observed o = diff::read_observed(MODULE, c.output, c.exit_code, c.errors, false);
    EXPECT_FALSE(o.finished);
    EXPECT_EQ(o.trouble, c.trouble);
    EXPECT_EQ(o.death.kind, c.kind);
    EXPECT_EQ(o.death.text, c.text);
    // The record is no observation of the module's.
    for (const nlohmann::json& l : o.lines) EXPECT_NE(l.value("t", ""), "hang");
  }
}

TEST(DiffProcess, AFaultRecordReadsBackAsTheFault) {
  Fault f;
  f.kind = FaultKind::CRASH;
  f.call = Call::ICON_VALUE_CALLBACK;
  f.detail = "access violation";
  f.address = 0x6f2c1234;
  std::optional<Fault> back = diff::fault_from_record(diff::fault_record(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, f.kind);
  EXPECT_EQ(back->call, f.call);
  EXPECT_EQ(back->message(), f.message());
  EXPECT_FALSE(diff::fault_from_record({{"kind", "no such kind"}, {"call", "gauge_draw"}}));
  EXPECT_FALSE(diff::fault_from_record({{"kind", "hang"}, {"call", "no such call"}}));
}

}  // namespace
