"""panelhost record and check: a module that differs from the golden file is
named in diff's lines, exit 1, with its pictures under -o; a file written
with faults and a hang reads back as written; --update writes what record
would and keeps the file before; a file this panelhost cannot read is one
line, exit 2; a file moved to another folder checks there, and a file of
the format before still reads and is written anew by --update.

usage: golden_test.py CASE PANELHOST GAUGE GOLDEN FIXTURE_DIR WORK_DIR [OTHER_BUILD]
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import expect, png_size  # noqa: E402

CASE, PANELHOST, GAUGE, GOLDEN, FIXTURES, WORK = sys.argv[1:7]
OTHER_BUILD = sys.argv[7] if len(sys.argv) > 7 else None
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
WALKTHROUGH = os.path.join(EXAMPLES, "walkthrough.txt")


def panelhost(*args):
    return harness.run(PANELHOST, *args, lf_only=True)


def fresh(name):
    return harness.folder(os.path.join(WORK, CASE, name))


# A fixture against the gauge's golden file: the lines that must be there,
# each a regular expression the whole line matches.
DIFFERS = {
    "broken_lamp_position.gau": [
        r"records   element 3 \(lamp\): position \(131, 12\) \| \(132, 12\)",
        r"pictures  0xa_0x301_set: the picture differs, digest 0x\w{16} \| 0x\w{16} \(.*0xa_0x301_set\.png\)",
        r"behaviour random session step \d+ \(frames \d\): frame, digest 0x\w{16} \| 0x\w{16}",
    ],
    "diff_lamp_pixel.gau": [
        r"records   bitmap 0x2000: the colours of its pixels, digest 0x\w{16} \| 0x\w{16}",
        r"pictures  night: the picture differs, digest 0x\w{16} \| 0x\w{16} \(.*\.png\)",
    ],
    "broken_click_sends_twice.gau": [
        r"behaviour \.\./\.\./examples/walkthrough\.txt step 4 \(click left 83 20\): events "
        r"0x10347 value 0 \| 0x10347 value 0, 0x10347 value 0",
        r"behaviour random session step \d+ \(click left \d+ \d+\): variable 0x350 \d \| \d",
    ],
    # The click plays another sound: the sounds differ, not only the call.
    "broken_click_other_sound.gau": [
        r"behaviour \.\./\.\./examples/walkthrough\.txt step 4 \(click left 83 20\): sounds "
        r"sound\\Mirvoclick\.wav \| sound\\Mirvoclack\.wav",
        r"behaviour random session step \d+ \(click left \d+ \d+\): sounds "
        r"sound\\Mirvoclick\.wav \| sound\\Mirvoclack\.wav",
    ],
}


def differs():
    for fixture, wanted in DIFFERS.items():
        out_dir = os.path.join(fresh(fixture), "pictures")
        code, out, err = panelhost("check", os.path.join(FIXTURES, fixture), GOLDEN, "-o", out_dir)
        expect(code == 1, "%s: exit %d, expected 1: %s" % (fixture, code, err))
        lines = out.splitlines()
        for pattern in wanted:
            expect(any(re.fullmatch(pattern, l) for l in lines),
                   "%s: no line matches %s in:\n%s" % (fixture, pattern, out))
        for picture in re.findall(r"\((\S+\.png)\)$", out, re.M):
            expect(png_size(picture) == (168, 40), picture + " is 168 x 40")
        # Pictures only for the pictures that differ, and a line saying so.
        written = re.findall(r"\((\S+\.png)\)$", out, re.M)
        expect(sorted(os.listdir(out_dir)) == sorted(os.path.basename(p) for p in written),
               "%s: pictures written %s" % (fixture, os.listdir(out_dir)))
        if written:
            expect(lines[-1] == "wrote %d picture%s into %s" % (
                len(written), "" if len(written) == 1 else "s", out_dir),
                "%s: the last line says what was written:\n%s" % (fixture, out))


def read_back():
    # A module that crashes and one that hangs: their faults and the hang
    # that ends a layer's process are kept, and read back as written.
    for fixture in ["broken_crash_in_update.gau", "broken_hang_draw.gau"]:
        d = fresh(fixture)
        golden = os.path.join(d, "x.golden")
        module = os.path.join(FIXTURES, fixture)
        code, _, err = panelhost("--timeout", "500", "record", module, WALKTHROUGH, "-o", golden,
                                 "--ops", "40")
        expect(code == 0, "%s: record exit %d: %s" % (fixture, code, err))
        text = open(golden, encoding="utf-8").read()
        expect(re.search(r"^  fault crash: gauge_update crashed|^died hang: gauge_draw did not "
                         r"return within 500 ms$", text, re.M), fixture + ": fault kept:\n" + text)
        code, out, err = panelhost("--timeout", "500", "check", module, golden)
        expect(code == 0 and out == "", "%s: against itself, exit %d:\n%s%s" %
               (fixture, code, out, err))
        code, out, err = panelhost("check", GAUGE, golden)
        expect(code == 1 and re.search(r"crash: gauge_update crashed|hang: gauge_draw", out),
               "%s: the gauge against it, exit %d:\n%s%s" % (fixture, code, out, err))


def update():
    d = fresh("update")
    golden = os.path.join(d, "gauge.golden")
    expected = os.path.join(d, "expected.golden")
    fixture = os.path.join(FIXTURES, "broken_lamp_position.gau")
    for module, path in [(fixture, golden), (GAUGE, expected)]:
        code, _, err = panelhost("record", module, WALKTHROUGH, "-o", path, "--ops", "200")
        expect(code == 0, "record exit %d: %s" % (code, err))
    before = open(golden, "rb").read()
    expect(before.startswith(b"panelhost golden 2\n") and b"\r" not in before, "first line, LF")
    expect(b"scenario " + os.path.relpath(WALKTHROUGH, d).encode() + b"\n" in before,
           "the scenario named relative to the file")
    expect(b"\n  | click left 83 20\n" in before, "the scenario's text kept in the file")
    code, out, _ = panelhost("check", GAUGE, golden)
    expect(code == 1 and out, "the gauge differs from the fixture's file")
    code, out, err = panelhost("check", GAUGE, golden, "--update")
    expect(code == 0 and out.endswith("\nwrote " + golden + " (1 scenario, 200 random steps), "
                                      "the one before kept as " + golden + ".bak\n"),
           "update: exit %d:\n%s%s" % (code, out, err))
    expect(open(golden + ".bak", "rb").read() == before, "the file before kept")
    expect(open(golden, "rb").read() == open(expected, "rb").read(),
           "the updated file is what record writes")
    code, out, err = panelhost("check", GAUGE, golden)
    expect(code == 0 and out == "", "after the update: exit %d:\n%s%s" % (code, out, err))
    # Nothing to update: the file is left alone.
    os.remove(golden + ".bak")
    code, out, _ = panelhost("check", GAUGE, golden, "--update")
    expect(code == 0 and out == "" and not os.path.exists(golden + ".bak"), "no change, no write")
    # -q: nothing said of what it wrote.
    code, _, err = panelhost("record", fixture, WALKTHROUGH, "-o", golden, "--ops", "200")
    code, out, err = panelhost("check", GAUGE, golden, "--update", "-q")
    expect(code == 0 and "wrote" not in out and os.path.exists(golden + ".bak"),
           "update -q: exit %d:\n%s%s" % (code, out, err))


def unreadable():
    d = fresh("files")
    good = open(GOLDEN, encoding="utf-8").read()
    first = old_format(good, d)
    rows = [
        ("oldest", good.replace("panelhost golden 2\n", "panelhost golden 0\n", 1),
         r"oldest\.golden: a golden file of format 0, and this panelhost reads formats 1 to 2 "
         r"only: record it again"),
        ("newer", good.replace("panelhost golden 2\n", "panelhost golden 3\n", 1),
         r"newer\.golden: a golden file of format 3, .*"),
        ("bad_scenario_text", good.replace("\n  | click left 83 20\n", "\n  | click left 83\n", 1),
         r"bad_scenario_text\.golden: scenario \.\./\.\./examples/walkthrough\.txt:\d+: .*"),
        ("not_golden", "seed 1\n" + good, r"not_golden\.golden: not a golden file .*"),
        ("empty", "", r"empty\.golden: not a golden file .*"),
        ("garbled", good.replace("\nfield ", "\nfeld ", 1),
         r"garbled\.golden:%d: unexpected line 'feld .*" % line_of(good, "\nfield ")),
        ("cut_short", good[:good.index("layer behaviour")],
         r"cut_short\.golden:%d: expected 'layer behaviour'" % good[:good.index("layer behaviour")].count("\n")),
        # The format before names its scenarios only.
        ("no_scenario", first.replace("walkthrough.txt", "nothing_here.txt", 1),
         r".*nothing_here\.txt: cannot open the scenario"),
    ]
    for name, text, message in rows:
        path = os.path.join(d, name + ".golden")
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        code, out, err = panelhost("check", GAUGE, path)
        expect(code == 2 and out == "" and err.count("\n") == 1 and
               re.fullmatch("panelhost: check: .*" + message + "\n", err),
               "%s: exit %d, stderr %r" % (name, code, err))
        # The rejected file is left as it was.
        expect(open(path, encoding="utf-8").read() == text, name + " untouched")
    code, _, err = panelhost("check", GAUGE, os.path.join(d, "nothing_here.golden"))
    expect(code == 2 and "cannot open the golden file" in err, "a missing file: " + err)
    # A file at fault in its layers is the one line, whatever the module
    # does: one that cannot be opened, one the system refuses to load, one
    # whose sessions crash.
    garbled = os.path.join(d, "garbled.golden")
    for module in [os.path.join(d, "nothing_here.gau"),
                   os.path.join(FIXTURES, "broken_crash_in_entry.gau"),
                   os.path.join(FIXTURES, "crash_in_update.gau")]:
        code, out, err = panelhost("check", module, garbled)
        expect(code == 2 and out == "" and
               re.fullmatch(r"panelhost: check: .*garbled\.golden:\d+: unexpected line 'feld .*\n", err),
               "garbled against %s: exit %d, stderr %r" % (os.path.basename(module), code, err))


def line_of(text, before):
    """The number of the line after the first `before` (which starts with
    its line end) in `text`, counted from 1."""
    return text[:text.index(before)].count("\n") + 2


def old_format(text, folder):
    """The file as the format before wrote it, in `folder`: no scenario's
    text, each scenario named relative to the file."""
    lines = [l for l in text.split("\n") if l != "  |" and not l.startswith("  | ")]
    text = "\n".join(lines).replace("panelhost golden 2\n", "panelhost golden 1\n", 1)
    text = re.sub(r"^# compares a module with it;.*\n#.*\n",
                  "# compares a module with it; 'panelhost check --update' writes it anew.\n",
                  text, count=1, flags=re.M)
    return text.replace("../../examples/walkthrough.txt", os.path.relpath(WALKTHROUGH, folder))


def moved():
    # The gauge's file in another folder, where its scenario's name points
    # at nothing: it checks there as in the repository.
    d = fresh("moved")
    elsewhere = os.path.join(d, "mailed", "to", "someone")
    os.makedirs(elsewhere)
    copy = os.path.join(elsewhere, "gauge.golden")
    shutil.copyfile(GOLDEN, copy)
    expect(not os.path.exists(os.path.join(elsewhere, "../../examples/walkthrough.txt")),
           "the scenario's name reaches nothing from the copy")
    code, out, err = panelhost("check", GAUGE, copy)
    expect(code == 0 and out == "" and err == "", "moved: exit %d:\n%s%s" % (code, out, err))
    code, out, err = panelhost("check", GAUGE, copy, "-v")
    expect(code == 0 and out == "the same: %s behaves as %s says, in records, pictures and "
           "behaviour (1 scenario, 1000 random steps)\n" % (GAUGE, copy),
           "moved -v: exit %d:\n%s%s" % (code, out, err))
    # A file of the format before still reads, its scenario from beside it,
    # and --update writes it in this format, as the repository keeps it.
    first = os.path.join(d, "first.golden")
    with open(first, "w", encoding="utf-8", newline="\n") as f:
        f.write(old_format(open(GOLDEN, encoding="utf-8").read(), d))
    code, out, err = panelhost("check", GAUGE, first)
    expect(code == 0 and out == "", "format 1: exit %d:\n%s%s" % (code, out, err))
    code, out, err = panelhost("check", GAUGE, first, "--update")
    expect(code == 0 and out.startswith("wrote " + first + " "),
           "format 1 --update: exit %d:\n%s%s" % (code, out, err))
    expect(open(first, encoding="utf-8").read() == open(GOLDEN, encoding="utf-8").read().replace(
        "../../examples/walkthrough.txt", os.path.relpath(WALKTHROUGH, d)),
        "format 1 written anew as the repository's file")


def current():
    # The repository's file holds the walkthrough as it stands: a change to
    # the scenario is recorded into the file in the same commit.
    text = open(GOLDEN, encoding="utf-8").read().split("\n")
    at = text.index("scenario ../../examples/walkthrough.txt")
    kept = []
    for line in text[at + 1:]:
        if line != "  |" and not line.startswith("  | "):
            break
        # As the file escapes it: a backslash doubled, a control character as \xNN.
        kept.append(re.sub(r"\\(\\|x[0-9a-f]{2})",
                           lambda m: "\\" if m.group(1) == "\\" else chr(int(m.group(1)[1:], 16)),
                           line[4:]))
    now = open(WALKTHROUGH, encoding="utf-8").read()
    expect("\n".join(kept) + "\n" == now,
           "the golden file holds another walkthrough than examples/walkthrough.txt: record it "
           "again (docs/record-and-check.md)")


def builds():
    # No build-specific bytes: the two builds of the gauge write one file.
    if not OTHER_BUILD:
        print("no second build of the module: nothing to compare")
        return
    d = fresh("builds")
    texts = []
    for i, module in enumerate([GAUGE, OTHER_BUILD]):
        path = os.path.join(d, "%d.golden" % i)
        code, _, err = panelhost("record", module, WALKTHROUGH, "-o", path)
        expect(code == 0, "record exit %d: %s" % (code, err))
        texts.append(open(path, "rb").read())
    expect(texts[0] == texts[1], "the two builds' files differ")


harness.main({"builds": builds, "current": current, "differs": differs, "moved": moved,
              "read_back": read_back, "update": update, "unreadable": unreadable}[CASE])
