"""panelhost diff against modules that each differ from the gauge in one
known way: diff names exactly that difference, in its layer and where it
shows from there, and nothing else, and exits 1 for it, one finding as for
many; --json gives the same findings as the lines; a module against itself,
and the two builds against each other, are the same gauge.

usage: diff_test.py CASE PANELHOST GAUGE FIXTURE_DIR WORK_DIR [OTHER_BUILD]
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import failed  # noqa: E402

CASE, PANELHOST, GAUGE, FIXTURES, WORK = sys.argv[1:6]
OTHER_BUILD = sys.argv[6] if len(sys.argv) > 6 else None
EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")

# Findings as (layer, where, what, a, b): each a regular expression the
# field must match whole; None for a field the finding must not have.
STEP = r"random session step \d+ \((?:%s)\)"
BEFORE = ("behaviour", "random session", r"the steps before step \d+: .*", None, None)
MORE = ("behaviour", "random session", r"\d+ more of its \d+ steps differ after step \d+", None, None)
LAMP_READ = r"element_list_update(?: #\d)? read the lamp's element:"
LAMP_AREA = r"in \((?:13[1-9]|14\d), (?:1[2-9]|2\d)\) to \((?:13[1-9]|14\d), (?:1[2-9]|2\d)\)"

GPS_AREA = r"in \(11, 4\) to \(99, 36\)"
EXTRA_BITMAP = [
    ("records", "bitmaps", "ids", r"0x\w+(, 0x\w+)*", r"0x\w+(, 0x\w+)*"),
    ("records", "bitmap 0x1501", "language", r"\(none\)", r"0x\w{4}"),
    ("records", "bitmap 0x1501", "size", r"\(none\)", r"\d+ x \d+"),
    ("records", "bitmap 0x1501", "depth", r"\(none\)", "8 bits"),
    ("records", "bitmap 0x1501", "palette entries", r"\(none\)", r"\d+"),
    ("pictures", "0x350_is_1", r"\d+ pixels differ, " + GPS_AREA, None, None),
    ("pictures", "night", r"\d+ pixels differ, " + GPS_AREA, None, None),
    BEFORE,
    ("behaviour", STEP % r"frames \d", r"frame: \d+ pixels differ, " + GPS_AREA, None, None),
    MORE,
]
# Cases where the fixture is A and the gauge B.
FIXTURE_FIRST = {"missing_bitmap"}

CASES = {
    # A moved element: its record, and the pictures and frames it shows in.
    "moved_element": ("broken_lamp_position.gau", [], [
        ("records", r"element 3 \(lamp\)", "position", r"\(131, 12\)", r"\(132, 12\)"),
        ("pictures", "0xa_0x301_set", r"\d+ pixels differ, " + LAMP_AREA, None, None),
        ("pictures", "night", r"\d+ pixels differ, " + LAMP_AREA, None, None),
        BEFORE,
        ("behaviour", STEP % r"frames \d", r"frame: \d+ pixels differ, " + LAMP_AREA, None, None),
        MORE,
    ]),
    # Another event on a box: its record, and the event a click sends.
    "other_event": ("broken_other_event.gau", [], [
        ("records", "mouse box 3", "event", "0x10174", "0x10175"),
        BEFORE,
        ("behaviour", STEP % r"click left \d+ \d+", "events", "0x10174 value 0", "0x10175 value 0"),
        MORE,
    ]),
    # A changed lighting rule: no record, no state preview shows; the frame
    # where one lamp variable alone is non-zero.
    "lighting_rule": ("broken_lamp_lit_by_either.gau", [], [
        BEFORE,
        ("behaviour", STEP % r"frames \d", LAMP_READ, "hidden", "shown"),
        ("behaviour", STEP % r"frames \d", r"frame: \d+ pixels differ, " + LAMP_AREA, None, None),
        MORE,
    ]),
    # A lamp set after the chain's refresh, with the same calls: the update
    # reads it one update late, which the state previews show (each draws
    # its first update, which finds the lamp as loaded, shown).
    "lamp_after_update": ("broken_lamp_after_update.gau", [], [
        ("pictures", state, r"\d+ pixels differ, " + LAMP_AREA, None, None)
        for state in ["all_zero", "0x350_is_1", "failure_electrical"]
    ] + [
        BEFORE,
        ("behaviour", STEP % r"frames \d", LAMP_READ, "hidden", "shown"),
        MORE,
    ]),
    # One pixel of a bitmap: the bitmap's record, and that pixel wherever the
    # lamp is drawn.
    "bitmap_pixel": ("diff_lamp_pixel.gau", [], [
        ("records", "bitmap 0x2000", r"1 of 324 pixels differs, the first at \(9, 9\):",
         r"#dadada \(entry \d+\)", r"#b4b4b4 \(entry \d+\)"),
        ("pictures", "0xa_0x301_set", r"1 pixel differs, in \(140, 21\) to \(140, 21\)", None, None),
        ("pictures", "night", r"1 pixel differs, in \(140, 21\) to \(140, 21\)", None, None),
        BEFORE,
        ("behaviour", STEP % r"frames \d", r"frame: 1 pixel differs, in \(140, 21\) to \(140, 21\)",
         None, None),
        MORE,
    ]),
    # A click that sends its event twice: behaviour alone, in the scenario
    # given and in the random session, each its first divergence.
    "click_twice": ("broken_click_sends_twice.gau", ["walkthrough.txt"], [
        ("behaviour", r".*walkthrough\.txt", r"the steps before step 4: 1 start; 2 set 0x350 0; 3 frames 1",
         None, None),
        ("behaviour", r".*walkthrough\.txt step 4 \(click left 83 20\)", r"calls \(4 \| 5\), from call 5:",
         "no more calls", r"trigger_key_event\(0x10347, 0\)"),
        ("behaviour", r".*walkthrough\.txt step 4 \(click left 83 20\)", "events", "0x10347 value 0",
         "0x10347 value 0, 0x10347 value 0"),
        ("behaviour", r".*walkthrough\.txt step 4 \(click left 83 20\)", "variable 0x350", "1", "0"),
        ("behaviour", r".*walkthrough\.txt", r"\d+ more of its \d+ steps differ after step 4", None, None),
        BEFORE,
        ("behaviour", STEP % r"click left \d+ \d+", r"calls \(4 \| 5\), from call 5:", "no more calls",
         r"trigger_key_event\(0x10347, 0\)"),
        ("behaviour", STEP % r"click left \d+ \d+", "events", "0x10347 value 0",
         "0x10347 value 0, 0x10347 value 0"),
        ("behaviour", STEP % r"click left \d+ \d+", "variable 0x350", r"\d", r"\d"),
        MORE,
    ]),
    # A click that looks up the icon's own record of its variable, not the
    # selector's: two records of one id, told apart by what holds them.
    "icon_record": ("broken_click_looks_up_icon_record.gau", [], [
        BEFORE,
        ("behaviour", STEP % r"click left \d+ \d+", r"calls \(2 \| 2\), from call 2:",
         r"lookup_var\(the record of 0x350 no element holds\)",
         r"lookup_var\(the selector icon's record of 0x350\)"),
        MORE,
    ]),
    # A module that hangs: the fault named with its kind where it happened,
    # and diff goes on.
    "hang": ("broken_hang_draw.gau", [], [
        ("pictures", "all_zero", None, "drawn", "hang: gauge_draw did not return within 500 ms"),
        ("pictures", "0x350_is_1, 0xa_0x301_set, night, failure_electrical", None, "drawn", "not drawn"),
        BEFORE,
        ("behaviour", STEP % r"frames \d", "the step", "ran", "hang: gauge_draw did not return within 500 ms"),
        MORE,
    ]),
    "crash": ("broken_crash_in_update.gau", [], [
        ("pictures", state, None, "drawn", "crash: gauge_update crashed: access violation")
        for state in ["all_zero", "0x350_is_1", "0xa_0x301_set", "night", "failure_electrical"]
    ] + [
        BEFORE,
        ("behaviour", STEP % r"frames \d", r"calls \(\d+ \| 3\), from call 4:",
         r"element_list_update\(the background's element\)", "no more calls"),
        ("behaviour", STEP % r"frames \d", r"reads \(\d+ \| 0\), from read 1:",
         r"element_list_update read the background's element: shown", "no more reads"),
        ("behaviour", STEP % r"frames \d", "frame", "drawn", "none drawn"),
        ("behaviour", STEP % r"frames \d", "fault", "none", "crash: gauge_update crashed: access violation"),
        MORE,
    ]),
    # Linkage exported one ordinal further on: the one finding, in the
    # exports.
    "export_ordinal": ("diff_export_ordinal.gau", [], [
        ("records", "exports", "names", r"ImportTable \(ordinal 1, data\), Linkage \(ordinal 2, data\)",
         r"ImportTable \(ordinal 1, data\), Linkage \(ordinal 3, data\)"),
    ]),
    # A bitmap only B carries: every field of it, each only B's; and, as the
    # host takes it, the next by id, for the selector's second icon, each
    # picture with GPS lit.
    "extra_bitmap": ("broken_extra_bitmap.gau", [], EXTRA_BITMAP),
    # The same two the other way round: the fields only A has.
    "missing_bitmap": ("broken_extra_bitmap.gau", [], [
        (layer, where, what, b, a) for layer, where, what, a, b in EXTRA_BITMAP
    ]),
    # The click's sound one letter off: behaviour alone, at each click that
    # sounds.
    "click_sound": ("broken_click_other_sound.gau", [], [
        BEFORE,
        ("behaviour", STEP % r"click left \d+ \d+", r"calls \(4 \| 4\), from call 3:",
         r'PlaySoundA\("sound\\Mirvoclick\.wav", 0, 0x20001\)',
         r'PlaySoundA\("sound\\Mirvoclack\.wav", 0, 0x20001\)'),
        ("behaviour", STEP % r"click left \d+ \d+", "sounds", r"sound\\Mirvoclick\.wav",
         r"sound\\Mirvoclack\.wav"),
        MORE,
    ]),
    "itself": (None, [], []),
    "builds": ("other build", [], []),
}


def run(args):
    # A tight bound for the module that hangs alone: every other call is far
    # inside the default one on a busy machine.
    timeout = ["--timeout", "500"] if CASE == "hang" else []
    return harness.run(PANELHOST, *timeout, "diff", *args)


def line_of(f):
    s = f["layer"].ljust(10) + f["where"] + ":"
    if f["what"]:
        s += " " + f["what"]
    if "a" in f:
        s += " " + f["a"] + " | " + f["b"]
    if "picture" in f:
        s += " (" + f["picture"] + ")"
    return s


def hang_handed_over(module):
    """The process observing a module that hangs ends as a command does
    (the watchdog's one line, exit code 1), its last line the hang as a
    record: kind and routine as values, not read from that line."""
    r = harness.run(PANELHOST, "--timeout", "500", "diff", "--observe", "pictures", module)
    line = f"{module}: gauge_draw did not return within 500 ms"
    if r.returncode != 1 or r.stderr.strip().splitlines() != ["panelhost: " + line]:
        failed(f"the observer ended with {r.returncode}, stderr {r.stderr!r}")
    last = json.loads(r.stdout.strip().splitlines()[-1]) if r.stdout.strip() else {}
    want = {"t": "hang", "kind": "hang", "call": "gauge_draw", "detail": line}
    if {k: last.get(k) for k in want} != want:
        failed(f"the observer's last line is {last!r}, expected {want!r}")


def main():
    fixture, scenarios, want = CASES[CASE]
    if fixture is None:
        other = GAUGE
    elif fixture == "other build":
        if not OTHER_BUILD:
            print("no second build of the module: nothing to compare")
            return 0
        other = OTHER_BUILD
    else:
        other = os.path.join(FIXTURES, fixture)
    out_dir = harness.folder(os.path.join(WORK, CASE))
    pair = [other, GAUGE] if CASE in FIXTURE_FIRST else [GAUGE, other]
    args = pair + [os.path.join(EXAMPLES, s) for s in scenarios] + ["-o", out_dir]
    text = run(args)
    as_json = run(args + ["--json"])
    expected_code = 1 if want else 0
    for r in (text, as_json):
        if r.returncode != expected_code:
            failed(f"exit code {r.returncode}, expected {expected_code}; stderr: {r.stderr}")
    report = json.loads(as_json.stdout)
    findings = report["findings"]
    lines = text.stdout.splitlines()
    # -o: a last line of the pictures written, never in the JSON.
    written = sum(1 for f in findings if f.get("picture"))
    if written:
        said = "wrote %d picture%s into %s" % (written, "" if written == 1 else "s", out_dir)
        if not lines or lines[-1] != said:
            failed("the last line is not %r:\n%s" % (said, text.stdout))
        lines = lines[:-1]
    if [line_of(f) for f in findings] != lines:
        failed("the lines are not the JSON's findings:\n" + text.stdout + "\n" + as_json.stdout)
    if report["same"] != (not want):
        failed(f"same is {report['same']}")
    if len(findings) != len(want):
        failed(f"{len(findings)} findings, expected {len(want)}")
    for f, w in zip(findings, want):
        for key, pattern in zip(("layer", "where", "what", "a", "b"), w):
            got = f.get(key)
            if key == "what" and pattern is None:
                ok = got == ""
            elif pattern is None:
                ok = got is None
            else:
                ok = got is not None and re.fullmatch(pattern, got) is not None
            if not ok:
                failed(f"{key} of {line_of(f)!r}: {got!r} does not match {pattern!r}")
        # Each picture that differs has its picture of the difference.
        if f["layer"] == "pictures" and re.search(r"pixels? differs?", f["what"]):
            path = f.get("picture", "")
            if not os.path.isfile(path):
                failed(f"no picture {path!r} for {line_of(f)!r}")
                continue
            with open(path, "rb") as png:
                if png.read(8) != b"\x89PNG\r\n\x1a\n":
                    failed(f"{path} is not a PNG")
    if CASE == "hang":
        hang_handed_over(other)
    print(text.stdout or "(no difference)")


if __name__ == "__main__":
    harness.main(main)
