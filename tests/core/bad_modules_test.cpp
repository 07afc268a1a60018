// The panel host's answer to modules it cannot use: one clear message,
// never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "core/panel_host.h"
#include "test_support.h"

namespace {

// A PE header for x86-64: enough for a loader to tell what it is.
std::string write_64_bit_module() {
  std::string path = test::fixture_path("sixty_four_bit.gau");
  std::vector<uint8_t> b(512, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;
  const uint8_t pe[] = {'P', 'E', 0, 0, 0x64, 0x86, 1, 0};
  std::copy(std::begin(pe), std::end(pe), b.begin() + 0x80);
  b[0x80 + 4 + 16] = 0xF0;  // optional header size
  b[0x80 + 4 + 18] = 0x22;  // characteristics: executable, large address aware
  b[0x80 + 4 + 19] = 0x20;  // ... DLL
  b[0x80 + 24] = 0x0B;      // PE32+ magic
  b[0x80 + 25] = 0x02;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), long(b.size()));
  return path;
}

struct BadModule {
  const char* what;
  std::string path;
  const char* message;  // part of the one line the host reports
  bool at_install;      // the fault shows only once the gauge is installed
};

TEST(BadModules, EachGetsOneClearLine) {
  const BadModule cases[] = {
      {"missing file", test::fixture_path("no_such_module.gau"), "cannot open the file", false},
      {"not a PE", test::fixture_path("not_a_module.gau"), "not a Windows module", false},
      {"64-bit", write_64_bit_module(), "64-bit", false},
      {"no exports", test::fixture_path("no_exports.gau"), "does not export Linkage", false},
      {"no panels entry", test::fixture_path("no_panels_entry.gau"),
       "no entry for the panel services", false},
      {"no gauge", test::fixture_path("no_gauge.gau"), "lists no gauge", false},
      {"wrong version", test::fixture_path("wrong_version.gau"), "version 611, expected 610",
       false},
      {"no bitmap", test::fixture_path("no_bitmaps.gau"), "missing bitmap resource 0x1000", true},
  };
  for (const BadModule& c : cases) {
    SCOPED_TRACE(c.what);
    panelhost::PanelHost host;
    try {
      host.load(c.path);
      ASSERT_TRUE(c.at_install) << "loaded";
      host.query();
      host.install();
      FAIL() << "installed";
    } catch (const panelhost::HostError& e) {
      std::string line = e.what();
      EXPECT_NE(line.find(c.message), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    EXPECT_EQ(host.loaded(), c.at_install);
  }
}

}  // namespace

namespace {

// A gauge that breaks the calling contract or crashes is reported, one line
// naming the routine, and the host carries on.
TEST(MisbehavingGauges, FaultIsReportedAndTheHostGoesOn) {
  using panelhost::Call;
  using panelhost::FaultKind;
  const struct {
    const char* file;
    const char* message;
    FaultKind kind;
    Call call;  // the routine it happened in
  } cases[] = {
      {"unbalanced.gau", "gauge_install: the stack pointer is off by -4 bytes",
       FaultKind::UNBALANCED_STACK, Call::GAUGE_INSTALL},
      {"pops_more.gau", "gauge_install: the stack pointer is off by 4 bytes",
       FaultKind::UNBALANCED_STACK, Call::GAUGE_INSTALL},
      {"clobbers_esi.gau", "gauge_update: ESI not preserved (0x", FaultKind::UNBALANCED_STACK,
       Call::GAUGE_UPDATE},
      {"crash_in_update.gau", "gauge_update crashed: access violation", FaultKind::CRASH,
       Call::GAUGE_UPDATE},
      {"illegal_call.gau", "illegal call to service position 30", FaultKind::ILLEGAL_POSITION,
       Call::GAUGE_UPDATE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    panelhost::PanelHost host;
    host.load(test::fixture_path(c.file));
    std::string fault;
    std::optional<panelhost::Fault> typed;
    try {
      host.query();
      host.install();
      host.initialize();
      host.update();
    } catch (const panelhost::ModuleFault& e) {
      fault = e.what();
      typed = e.fault;
    }
    EXPECT_NE(fault.find(c.message), std::string::npos) << fault;
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->kind, c.kind);
    EXPECT_EQ(typed->call, c.call);
    ASSERT_FALSE(host.faults().empty());
    EXPECT_EQ(host.faults().front().kind, c.kind) << "the host keeps the fault it threw";
    EXPECT_NO_THROW(host.draw());
    host.unload();
  }
}

}  // namespace
