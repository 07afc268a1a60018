"""Every gauge described in its own terms: `info`, the trace and the golden
file of another maker's module name its elements by their place and its
variables and events by their numbers (with a meaning only where the
host's table of variables and events knows one), never by our gauge's
words; ours keeps its own.

usage: described_test.py PANELHOST OUR_GAUGE WORK_DIR MODULE...
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import check  # noqa: E402

PANELHOST, OURS, WORK = sys.argv[1:4]
MODULES = sys.argv[4:]
OUR_WORDS = re.compile(r"\b(NAV|GPS|selector|lamp|background|third button|satellite)\b", re.I)


def run(*words):
    r = harness.run(PANELHOST, *words, timeout=600)
    return r.code, r.out


def ours_in(text):
    # The module's own version strings are its maker's words, whatever they say.
    lines = [l for l in text.splitlines() if not l.startswith("field version block:")]
    return sorted(set(m.group(0) for l in lines for m in OUR_WORDS.finditer(l)))


def main():
    harness.folder(WORK)
    for module in MODULES:
        name = os.path.basename(module)
        code, info = run("--trace", "info", module)
        check(code == 0 and not ours_in(info), "%s: info and its trace in its own terms %s"
              % (name, ours_in(info)))
        check(re.search(r"element_list_query\(element 1\)", info) is not None,
              "%s: the trace names the root element by its place" % name)
        golden = os.path.join(WORK, name + ".golden")
        code, _ = run("record", module, "-o", golden)
        with open(golden, encoding="utf-8") as f:
            text = f.read()
        check(code == 0 and not ours_in(text), "%s: its golden file in its own terms %s"
              % (name, ours_in(text)))
        check("field element 1 (bitmap 0x" in text, "%s: the golden file names element 1 by its bitmap"
              % name)

    # Ours in its own words; its events by number, as the host's table knows
    # neither of the two its records name.
    code, info = run("--trace", "info", OURS)
    check("element_list_query(the background's element)" in info, "our gauge's trace in its words")
    check("sends event 0x10174\n" in info or "sends event 0x10174 " in info,
          "an event the host's table does not know, by its number alone")


harness.main(main)
