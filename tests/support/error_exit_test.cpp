// How a command that catches its own errors ends on one: the error's kind
// decides the exit code, and the line names the command once.
#include "support/error_exit.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>

namespace {

using panelhost::CommandError;
using panelhost::ErrorExit;
using panelhost::HostError;

struct Ending {
  const char* what;
  // Filled by position: the command's name, then the code a HostError ends with, then the line for
  // running out of memory. A row that gives only the name tests the defaults, as the `diff` row
  // does with its 1.
  ErrorExit how;
  // A body that only throws has to spell out `-> int`, since its deduced return type would be
  // void, which does not convert to this.
  std::function<int()> body;
  int code;
  const char* line;  // on stderr, whole; "" for none
};

// `checker: no such file` under `check` shows that the name must match up to its colon: comparing
// only the first letters would drop the `check: ` expected here.
TEST(ErrorExit, EachKindEndsWithItsCodeAndOneLine) {
  const Ending cases[] = {
      {"what the body returns, without a line", {"check"}, [] { return 1; }, 1, ""},
      {"a CommandError: 2, the command named before the text",
       {"record"},
       []() -> int { throw CommandError("x.golden: cannot write the golden file"); },
       2,
       "panelhost: record: x.golden: cannot write the golden file\n"},
      {"a line that names the command already is not given it again",
       {"record"},
       []() -> int { throw CommandError("record: usage: record MODULE.gau"); },
       2,
       "panelhost: record: usage: record MODULE.gau\n"},
      {"only the command's own name counts as naming it",
       {"check"},
       []() -> int { throw CommandError("checker: no such file"); },
       2,
       "panelhost: check: checker: no such file\n"},
      {"a HostError: the module's fault by default",
       {"diff"},
       []() -> int { throw HostError("b.gau: not a Windows module"); },
       1,
       "panelhost: diff: b.gau: not a Windows module\n"},
      {"a HostError where the command loads no module",
       {"install", panelhost::EXIT_CANNOT_RUN},
       []() -> int { throw HostError("no simulator folder sim"); },
       2,
       "panelhost: install: no simulator folder sim\n"},
      {"a CommandError is 2 whatever a HostError would be",
       {"install", panelhost::EXIT_MODULE_FAILED},
       []() -> int { throw CommandError("panel.cfg is read-only; nothing written"); },
       2,
       "panelhost: install: panel.cfg is read-only; nothing written\n"},
      {"running out of memory, where the command says its line",
       {"uninstall", panelhost::EXIT_CANNOT_RUN, "not enough memory; nothing changed"},
       []() -> int { throw std::bad_alloc(); },
       2,
       "panelhost: uninstall: not enough memory; nothing changed\n"},
  };
  for (const Ending& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each row, so the text compared is that row's alone.
    std::ostringstream err;
    EXPECT_EQ(panelhost::exit_code_of(c.how, err, c.body), c.code);
    // Compared whole, so a second line or a missing newline fails too.
    EXPECT_EQ(err.str(), c.line);
  }
}

TEST(ErrorExit, RunningOutOfMemoryIsLeftToTheCallerWithoutALine) {
  std::ostringstream err;
  // Unlike the `uninstall` row, `{"diff"}` gives no out-of-memory text, so the bad_alloc has to
  // come out of exit_code_of itself.
  EXPECT_THROW(panelhost::exit_code_of({"diff"}, err, []() -> int { throw std::bad_alloc(); }),
               std::bad_alloc);
  // Catches a line written before the exception is passed on.
  EXPECT_EQ(err.str(), "");
}

}  // namespace
