"""Every gauge of a module, through the commands that observe, serve, place
and judge it. The module is Ostrander's fuel module (tests/makers), two
gauges, and its variants, each built from its sources with one definition:
a change to the gauge listed second is a difference in diff and in check
with no scenario written, and in nothing of the first gauge; the golden
file keeps each gauge's behaviour; serve --gauge serves that gauge; doctor
judges the gauge each panel line names; validate's report names each
gauge's checks.

usage: gauges_test.py CASE PANELHOST MAKERS_DIR WORK_DIR
"""
import os
import re
import shutil
import struct
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import check  # noqa: E402
from harness.server import Server  # noqa: E402

CASE, PANELHOST, MAKERS, WORK = sys.argv[1:5]
SELECTOR, PUMP = "Ostrander_Fuel_Selector", "Ostrander_Fuel_Pump"
MODULE = os.path.join(MAKERS, "Ostrander_Fuel.gau")
PUMP_SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios",
                             "ostrander_pump.txt")


def variant(name):
    return os.path.join(MAKERS, "variants", "Ostrander_Fuel_%s.gau" % name)


def panelhost(*args):
    return harness.run(PANELHOST, *args, lf_only=True)


def fresh(name):
    return harness.folder(os.path.join(WORK, CASE, name))


def of_gauge(gauge, line):
    """Whether a finding's line (diff's or check's) is of `gauge`, listed
    after the first: its records and sessions carry `gauge "NAME", `, its
    pictures `NAME.`."""
    m = re.match(r"(\w+) +(.*)$", line)
    where = m.group(2) if m else line
    return where.startswith('gauge "%s", ' % gauge) or where.startswith(gauge + ".")


# A change to the gauge listed second: the base, the variant, the gauge the
# change is in, and the lines that must be among the findings (regular
# expressions matching whole lines; check's pictures are digests).
CHANGES = {
    "moved_element": ("Ostrander_Fuel.gau", "lamp_moved", PUMP, [
        r'records   gauge "%s", element 2 \(bitmap 0x210\): position \(4, 4\) \| \(5, 4\)' % PUMP,
        r"pictures  %s\.0x2c7_set: .*" % PUMP,
        r'behaviour gauge "%s", random session step \d+ \(.*\): frame.*' % PUMP,
    ]),
    "changed_event": ("pump_first", "pump_first_other_event", SELECTOR, [
        r'behaviour gauge "%s", random session step \d+ \(click left \d+ \d+\): calls \(\d+ \| \d+\), '
        r"from call \d+: trigger_key_event\(0x1014e, 0x\d\) \| trigger_key_event\(0x1014f, 0x\d\)" % SELECTOR,
        r'behaviour gauge "%s", random session step \d+ \(.*\): events 0x1014e value \d \| 0x1014f value \d'
        % SELECTOR,
    ]),
    "changed_icon_state": ("pump_first", "pump_first_right_shows_both", SELECTOR, [
        r"pictures  %s\.0x2c1_is_3: .*" % SELECTOR,
        r'behaviour gauge "%s", random session step \d+ \(.*\): element_list_update read '
        r"element 2: shown, icon 3 \| shown, icon 2" % SELECTOR,
    ]),
}


def module_of(name):
    return MODULE if name.endswith(".gau") else variant(name)


def changed(case):
    base_name, changed_name, gauge, wanted = CHANGES[case]
    base, other = module_of(base_name), module_of(changed_name)
    # diff, with no scenario: the change, and nothing but the second gauge.
    code, out, err = panelhost("diff", base, other)
    lines = out.splitlines()
    check(code == 1, "diff: exit %d, expected 1: %s" % (code, err))
    for pattern in wanted:
        check(any(re.fullmatch(pattern, l) for l in lines), "diff: no line matches %r" % pattern)
    for l in lines:
        check(of_gauge(gauge, l), "diff: a finding not of %s: %r" % (gauge, l))
    # The same, narrowed to the first gauge: no difference.
    first = PUMP if gauge == SELECTOR else SELECTOR
    code, out, err = panelhost("diff", base, other, "--gauge", first)
    check(code == 0 and out == "", "diff --gauge %s: exit %d:\n%s%s" % (first, code, out, err))
    # check against the base's golden file: the same findings, the file's
    # side first.
    golden = os.path.join(fresh("golden"), "base.golden")
    code, _, err = panelhost("record", base, "-o", golden)
    check(code == 0, "record: exit %d: %s" % (code, err))
    code, out, err = panelhost("check", other, golden)
    lines = out.splitlines()
    check(code == 1, "check: exit %d, expected 1: %s" % (code, err))
    for pattern in wanted:
        check(any(re.fullmatch(pattern, l) for l in lines), "check: no line matches %r" % pattern)
    for l in lines:
        check(of_gauge(gauge, l), "check: a finding not of %s: %r" % (gauge, l))
    code, out, err = panelhost("check", base, golden)
    check(code == 0 and out == "", "check of the base: exit %d:\n%s%s" % (code, out, err))


def golden_keeps_each_gauge():
    """The file holds the second gauge's own records, pictures and session,
    and `--gauge` keeps one gauge, named in the file, which check then
    observes without being told."""
    d = fresh("files")
    both = os.path.join(d, "both.golden")
    code, _, err = panelhost("record", MODULE, "-o", both, "--ops", "50")
    check(code == 0, "record: exit %d: %s" % (code, err))
    text = open(both, encoding="utf-8").read()
    for pattern in [r'^field gauge "%s", gauge header: name = "%s"$' % (PUMP, PUMP),
                    r'^field gauge "%s", element 2 \(bitmap 0x210\): position = \(4, 4\)$' % PUMP,
                    r"^picture %s\.0x2c7_set: 40 x 24, digest 0x\w{16}$" % PUMP,
                    r"^session random session$",
                    r'^session gauge "%s", random session$' % PUMP]:
        check(re.search(pattern, text, re.M), "the file has no line matching %r" % pattern)
    one = os.path.join(d, "pump.golden")
    code, _, err = panelhost("record", MODULE, "-o", one, "--ops", "50", "--gauge", PUMP)
    check(code == 0, "record --gauge: exit %d: %s" % (code, err))
    text = open(one, encoding="utf-8").read()
    check(re.search(r"^gauge %s$" % PUMP, text, re.M), "record --gauge: the file names no gauge")
    check(SELECTOR not in text, "record --gauge %s: the file holds the selector" % PUMP)
    code, out, err = panelhost("check", MODULE, one)
    check(code == 0 and out == "", "check of the pump's file: exit %d:\n%s%s" % (code, out, err))
    code, out, _ = panelhost("check", variant("lamp_moved"), one)
    check(code == 1 and re.search(r"^records   element 2 \(bitmap 0x210\): position \(4, 4\) \| \(5, 4\)$",
                                   out, re.M), "check of the moved lamp against the pump's file:\n" + out)
    # A scenario naming the second gauge is that gauge's session, kept under
    # the name the file gives the scenario, and read back.
    scripted = os.path.join(d, "scripted.golden")
    code, _, err = panelhost("record", MODULE, PUMP_SCENARIO, "-o", scripted, "--ops", "20")
    check(code == 0, "record with the pump's scenario: exit %d: %s" % (code, err))
    text = open(scripted, encoding="utf-8").read()
    relative = os.path.relpath(PUMP_SCENARIO, d).replace(os.sep, "/")
    check(re.search(r'^session gauge "%s", %s$' % (PUMP, re.escape(relative)), text, re.M),
           "the file keeps no session of the pump's scenario as %r" % relative)
    code, out, err = panelhost("check", MODULE, scripted)
    check(code == 0 and out == "", "check against the scripted file: exit %d:\n%s%s" % (code, out, err))
    code, out, _ = panelhost("check", variant("lamp_moved"), scripted)
    check(code == 1 and re.search(r'^behaviour gauge "%s", %s step \d+ \(frames 1\): frame, digest'
                                   % (PUMP, re.escape(relative)), out, re.M),
           "the moved lamp in the pump's scenario:\n" + out)


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    return struct.unpack(">II", data[16:24])


def serve_named_gauge():
    """serve --gauge serves that gauge: its picture's size and its regions."""
    for gauge, size, regions in [(None, (120, 120), 2), (PUMP, (40, 24), 0), (SELECTOR, (120, 120), 2)]:
        extra = ["--gauge", gauge] if gauge else []
        server = Server(PANELHOST, MODULE, "--scale", "1", *extra)
        try:
            state = server.wait_for("the first frame", lambda s: s["frame_count"] > 0)
            status, _, data = server.request("GET", "/frame.png")
            check(status == 200 and png_size(data) == size,
                   "serve %s: the picture is %s, expected %s" % (gauge, png_size(data), size))
            status, r = server.json("GET", "/regions")
            count = len(r.get("regions", r) if isinstance(r, dict) else r)
            check(count == regions, "serve %s: %d regions, expected %d: %s" % (gauge, count, regions, r))
        finally:
            server.stop()
        del state


def doctor_judges_each_line():
    """A panel placing only the selector finds nothing of the pump's broken
    draw; one placing the pump finds it, named as that gauge's."""
    for placed, finds in [(SELECTOR, False), (PUMP, True)]:
        sim = fresh("sim_" + placed)
        aircraft = os.path.join(sim, "SimObjects", "Airplanes", "Plane")
        os.makedirs(os.path.join(aircraft, "panel"))
        os.makedirs(os.path.join(sim, "Gauges"))
        shutil.copy(variant("pump_unserved_call"), os.path.join(sim, "Gauges", "Ostrander_Fuel.gau"))
        with open(os.path.join(aircraft, "panel", "panel.cfg"), "w", newline="\r\n") as f:
            f.write("[Window Titles]\nWindow00=Main Panel\n\n[Window00]\nsize_mm=400,200\n"
                    "gauge00=Ostrander_Fuel!%s, 10, 10\n" % placed)
        code, out, err = panelhost("doctor", "--sim", sim, "--aircraft", aircraft)
        pump_lines = [l for l in out.splitlines() if "its gauge %s fails validate's" % PUMP in l]
        other = [l for l in out.splitlines() if "fails validate's lifecycle.positions" in l
                 and "its gauge %s " % PUMP not in l]
        check(bool(pump_lines) == finds and not other,
               "doctor with %s placed: exit %d\n%s%s" % (placed, code, out, err))
        if finds:
            check(any("lifecycle.positions" in l for l in pump_lines),
                   "doctor: the pump's unserved call is not found:\n" + out)


def validate_report_per_gauge():
    """validate's JUnit report has a case per check of each gauge, named with
    the gauge, in the check's group; the file's own checks once."""
    report = os.path.join(fresh("junit"), "report.xml")
    code, out, err = panelhost("validate", MODULE, "--check", "binary.tls", "--check",
                               "lifecycle.generate", "--junit", report)
    check(code == 0, "validate: exit %d:\n%s%s" % (code, out, err))
    cases = [(c.get("classname"), c.get("name")) for c in ElementTree.parse(report).iter("testcase")]
    check(cases == [("validate.binary", "binary.tls"),
                     ("validate.lifecycle", "lifecycle.generate [%s]" % SELECTOR),
                     ("validate.lifecycle", "lifecycle.generate [%s]" % PUMP)],
           "the report's cases: %r" % cases)


CASES = {
    "validate_report": validate_report_per_gauge,
    "moved_element": lambda: changed("moved_element"),
    "changed_event": lambda: changed("changed_event"),
    "changed_icon_state": lambda: changed("changed_icon_state"),
    "golden_keeps_each_gauge": golden_keeps_each_gauge,
    "serve": serve_named_gauge,
    "doctor": doctor_judges_each_line,
}


if __name__ == "__main__":
    harness.main(CASES[CASE])
