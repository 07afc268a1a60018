"""The other makers' modules through the panel host's commands, one row of
the table per run: COMMAND MODULE [GAUGE]. Each row says what must hold for
a module that keeps the panel system's rules: no false failure, no false
finding, no word of our gauge's.

usage: makers_test.py PANELHOST MAKERS_DIR SIM_DIR WORK_DIR COMMAND MODULE[=COPY] [GAUGE]

MODULE=COPY runs the row on a copy of MODULE named COPY (a file name in
ASCII for a module whose own name is not).

  validate  every check passes: exit 0, "N passed, 0 failed"
  bench     both figures measured and judged: the file's size within its
            own floor's target; a frame's cost said met or missed against
            the pass-through gauge measured beside it (a timing, which a
            loaded machine may tip either way), the exit code as they say
  diff      the module against itself: the same gauge, exit 0, no line
  record    a golden file of the module, exit 0, whose behaviour lines
            carry no process that died
  check     the module against the golden file recorded from it: exit 0
            (what the golden file holds is the record row's to judge)
  doctor    a copy of the test simulator whose panel holds a line for
            GAUGE of MODULE (all of the module's gauges when none is named):
            no findings, exit 0
  panel     that panel drawn: exit 0, the line's gauge drawn at its place
  info      exit 0, the module's gauge named, and nothing of ours
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

PANELHOST, MAKERS, SIM, WORK, COMMAND, MODULE = sys.argv[1:7]
GAUGES = sys.argv[7:]
MODULE, _, COPY = MODULE.partition("=")

# What the modules hold, by file: their gauges, in the linkage's order.
MODULE_GAUGES = {
    "Ostrander_Fuel.gau": ["Ostrander_Fuel_Selector", "Ostrander_Fuel_Pump"],
    "Kestrel_Trim.gau": ["Kestrel_Elevator_Trim"],
    "Ωmega.gau": ["Omega_Placard"],
}
# Words of our gauge that say nothing true of another maker's.
OUR_WORDS = ["Mirvo", "NAV", "GPS", "selector", "lamp", "0x350", "0x10347", "0x10174",
             "Mirvoclick"]
OPS = "3000"


def run(*args, timeout=170):
    return harness.run(PANELHOST, *args, timeout=timeout)


def module_path():
    if not COPY:
        return os.path.join(MAKERS, MODULE)
    folder = os.path.join(WORK, "copies")
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, COPY)
    shutil.copy(os.path.join(MAKERS, MODULE), copy)
    return copy


def fail(why, out="", err=""):
    harness.expect(False, f"{COMMAND} {MODULE} {' '.join(GAUGES)}: {why}\nstdout:\n{out}\nstderr:\n{err}")


def our_words(text):
    return [w for w in OUR_WORDS if re.search(r"\b" + re.escape(w) + r"\b", text)]


def fresh_work():
    return harness.folder(
        os.path.join(WORK, COMMAND + "_" + re.sub(r"\W", "_", COPY or MODULE) + "_".join(GAUGES)))


def sim_with_lines(work):
    """A copy of the test simulator whose main window holds one line for
    each gauge asked for, and whose Gauges folder holds the module alone."""
    sim = os.path.join(work, "sim")
    shutil.copytree(SIM, sim)
    gauges_dir = os.path.join(sim, "Gauges")
    for name in os.listdir(gauges_dir):
        os.remove(os.path.join(gauges_dir, name))
    shutil.copy(module_path(), gauges_dir)
    stem = (COPY or MODULE)[:-len(".gau")]
    lines = []
    for n, gauge in enumerate(GAUGES or MODULE_GAUGES[MODULE]):
        lines.append(f"gauge{n:02d}={stem}!{gauge}, {10 + 200 * n}, 10\r\n")
    plane = os.path.join(sim, "SimObjects", "Airplanes", "Test_Plane")
    cfg = os.path.join(plane, "panel", "panel.cfg")
    with open(cfg, "wb") as f:
        f.write(("[Window Titles]\r\nWindow00=Main Panel\r\n\r\n[Window00]\r\n"
                 "size_mm=640,200\r\nvisible=1\r\nident=MAIN_PANEL\r\n" + "".join(lines)).encode())
    return sim, plane, cfg, len(lines)


def main():
    module = module_path()
    if COMMAND == "validate":
        code, out, err = run("validate", "--ops", OPS, module)
        if code != 0 or not re.search(r"^\d+ passed, 0 failed\n$", out, re.M):
            fail("validate did not pass it", out, err)
        if our_words(out):
            fail(f"validate speaks of our gauge: {our_words(out)}", out, err)
    elif COMMAND == "bench":
        code, out, err = run("bench", module)
        frame = re.search(r"times the pass-through gauge's: target at most [\d.]+, (met|missed)\n", out)
        size = re.search(r"times its floor, (met|missed)", out)
        if not frame or not size:
            fail("bench did not judge both figures", out, err)
        if size.group(1) != "met":
            fail("bench found the file larger than its floor allows", out, err)
        if code != (0 if frame.group(1) == "met" else 1):
            fail(f"bench exited {code} with its frame target {frame.group(1)}", out, err)
    elif COMMAND == "diff":
        code, out, err = run("diff", module, module, "--ops", OPS)
        if code != 0 or out.strip():
            fail("diff found the module different from itself", out, err)
    elif COMMAND in ("record", "check"):
        work = fresh_work()
        golden = os.path.join(work, "module.golden")
        code, out, err = run("record", module, "-o", golden, "--ops", OPS)
        if code != 0:
            fail("record failed", out, err)
        with open(golden, encoding="utf-8") as f:
            text = f.read()
        if COMMAND == "record" and re.search(r"\bdied\b", text):
            fail("the golden file records a process that died", text)
        if COMMAND == "check":
            code, out, err = run("check", module, golden)
            if code != 0:
                fail("check found the module different from its own golden file", out, err)
    elif COMMAND == "doctor":
        sim, plane, _, _ = sim_with_lines(fresh_work())
        code, out, err = run("doctor", "--sim", sim, "--aircraft", plane)
        if code != 0 or not out.endswith("no findings\n"):
            fail("doctor found something", out, err)
    elif COMMAND == "panel":
        work = fresh_work()
        sim, _, cfg, count = sim_with_lines(work)
        code, out, err = run("panel", cfg, "--sim", sim, "-o", os.path.join(work, "out"))
        if code != 0:
            fail("panel failed", out, err)
        drawn = re.findall(r"^panel: \[Window00\] gauge(\d\d) \S+ drawn at (\d+),10", out + err, re.M)
        want = [(f"{n:02d}", str(10 + 200 * n)) for n in range(count)]
        if drawn != want:
            fail(f"panel drew {drawn}, expected each line's gauge at its place {want}", out, err)
    elif COMMAND == "info":
        code, out, err = run("info", module)
        if code != 0:
            fail("info failed", out, err)
        for gauge in GAUGES or MODULE_GAUGES[MODULE][:1]:
            if f'gauge "{gauge}"' not in out:
                fail(f"info does not name gauge {gauge}", out, err)
        if our_words(out):
            fail(f"info speaks of our gauge: {our_words(out)}", out, err)
    else:
        fail("no such row")


harness.main(main)
