#!/usr/bin/python3
"""What each command costs from outside, as a ratio to the process floor
(`panelhost --version`: a warm start of the program under Wine), every
command run in turn in each round, in a shuffled order, so that a busy
machine slows them all alike. Each figure: min / median / max seconds of
wall time, and the median as a multiple of the floor's median.

- validate of our module; doctor of an installation with our module on
  two gauge lines and three other makers' stand-ins;
- diff of the two builds; check of the golden file (tests/golden) and
  record of the same sessions;
- the cost of a random step: check and diff at --ops LONG against their
  default run, (long - short) / (LONG - default steps);
- render --size 4096x4096; panel of a 1024x768 window with 20 gauges
  (its work beyond the floor, in ms);
- with --viewer, tools/bench_viewer.py (the live page's click to paint,
  frames shown), on the machine as it is and again with a busy loop per
  core added (the machine loaded twice over).

Not a test: the figures depend on the machine; the load average is
printed before and after. Run from the repository:

usage: tools/bench_commands.py [--rounds N] [--long N] [--viewer] [BUILD_DIR]...

Several build folders (each with panelhost, the two builds of the module
and Sound/) are measured side by side, each figure of each in every round.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GAUGE = "Mirvo_Pellastro_NAV_GPS"


def load():
    return "%.1f %.1f %.1f" % os.getloadavg()


def bmp(path, width, height):
    from PIL import Image  # Debian's python3-pil

    Image.new("RGB", (width, height), (40, 44, 52)).save(path, "BMP")


def setup(build, work):
    """The installation doctor looks at, the panel of 20 gauges, and the
    golden file of the long random session."""
    sim = os.path.join(work, "sim")
    shutil.copytree(os.path.join(ROOT, "tests", "install", "sim"), sim)
    aircraft = os.path.join(sim, "SimObjects", "Airplanes", "Test_Plane")
    panel = os.path.join(aircraft, "panel")
    for name in ("panel_background.bmp", "gps_background.bmp"):
        bmp(os.path.join(panel, name), 320, 100)
    module = os.path.join(build, GAUGE + ".gau")
    shutil.copyfile(module, os.path.join(sim, "Gauges", GAUGE + ".gau"))
    os.makedirs(os.path.join(sim, "sound"), exist_ok=True)
    shutil.copyfile(os.path.join(build, "Sound", "Mirvoclick.wav"), os.path.join(sim, "sound", "Mirvoclick.wav"))
    cfg = os.path.join(panel, "panel.cfg")
    with open(cfg, "rb") as f:
        text = f.read()
    mark = b"// the lower row is for avionics\r\n"
    ours = (b"gauge04=" + GAUGE.encode() + b"!" + GAUGE.encode() + b", 240, 120, 168, 40\r\n"
            b"gauge05=" + GAUGE.encode() + b"!" + GAUGE.encode() + b", 10, 130\r\n")
    with open(cfg, "wb") as f:
        f.write(text.replace(mark, mark + ours))

    big = os.path.join(sim, "SimObjects", "Airplanes", "Big_Panel", "panel")
    os.makedirs(big)
    bmp(os.path.join(big, "back.bmp"), 1024, 768)
    lines = ["[Window Titles]", "Window00=Main Panel", "", "[Window00]", "file=back.bmp",
             "size_mm=1024,768"]
    for i in range(20):
        x, y = 10 + (i % 4) * 250, 10 + (i // 4) * 150
        size = ", 168, 40" if i % 2 == 0 else ", 252, 60"
        lines.append("gauge%02d=%s!%s, %d, %d%s" % (i, GAUGE, GAUGE, x, y, size))
    with open(os.path.join(big, "panel.cfg"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    os.makedirs(os.path.join(work, "out"))
    return aircraft, os.path.join(big, "panel.cfg")


def run(argv, ok=(0,)):
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    took = time.perf_counter() - t0
    if p.returncode not in ok:
        sys.exit("bench_commands: %s exited %d: %s" % (" ".join(argv), p.returncode,
                                                       p.stderr.decode(errors="replace")[-400:]))
    return took


def viewer(build, loaded):
    busy = []
    if loaded:
        for _ in range(os.cpu_count()):
            busy.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
    try:
        print("\nlive page, %s, %s (load %s)" % (build, "with a busy loop per core added" if loaded
                                                  else "the machine as it is", load()), flush=True)
        # A copy of a build runs in the build's own Wine prefix.
        env = dict(os.environ)
        if not os.path.isdir(os.path.join(build, "wineprefix")):
            env.setdefault("PANELHOST_WINEPREFIX", os.path.join(ROOT, "build", "wineprefix"))
        subprocess.run([sys.executable, os.path.join(HERE, "bench_viewer.py"),
                        os.path.join(build, "panelhost"), os.path.join(build, GAUGE + ".gau")], env=env)
    finally:
        for p in busy:
            p.kill()
            p.wait()


def figures_of(build, work, long_steps):
    """Each figure's key, what it is, and the command line, for one build."""
    ph = os.path.join(build, "panelhost")
    module = os.path.join(build, GAUGE + ".gau")
    other = os.path.join(build, "msvc", GAUGE + ".gau")
    golden = os.path.join(ROOT, "tests", "golden", GAUGE + ".golden")
    walkthrough = os.path.join(ROOT, "examples", "walkthrough.txt")
    seed = "1592614637"  # the golden file's
    aircraft, big_panel = setup(build, work)
    sim = os.path.join(work, "sim")
    long_golden = os.path.join(work, "long.golden")
    shutil.copyfile(walkthrough, os.path.join(work, "walkthrough.txt"))
    run([ph, "record", module, os.path.join(work, "walkthrough.txt"), "-o", long_golden,
         "--seed", seed, "--ops", str(long_steps)])
    out = os.path.join(work, "out")
    return [
        ("floor", "panelhost --version", [ph, "--version"], (0,)),
        ("validate", "validate", [ph, "validate", module], (0,)),
        ("doctor", "doctor (2 lines of ours)", [ph, "doctor", "--sim", sim, "--aircraft", aircraft], (1,)),
        ("diff", "diff of the two builds", [ph, "diff", module, other], (0,)),
        ("diff_long", "diff --ops %d" % long_steps, [ph, "diff", module, other, "--ops", str(long_steps)], (0,)),
        ("check", "check of the golden file", [ph, "check", module, golden], (0,)),
        ("check_long", "check, %d steps" % long_steps, [ph, "check", module, long_golden], (0,)),
        ("record", "record", [ph, "record", module, walkthrough, "-o", os.path.join(work, "r.golden"),
                              "--seed", seed], (0,)),
        ("render", "render --size 4096x4096", [ph, "render", module, "--size", "4096x4096", "-o",
                                               os.path.join(work, "big.png")], (0,)),
        ("panel", "panel 1024x768, 20 gauges", [ph, "panel", big_panel, "-o", out], (0,)),
    ]


def report(build, figures, times, long_steps):
    floor = statistics.median(times["floor"])
    print()
    print(build)
    print("%-28s %8s %8s %8s   %s" % ("command", "min s", "median", "max", "x floor (min/median/max)"))
    for key, what, *_ in figures:
        t = times[key]
        m = statistics.median(t)
        print("%-28s %8.3f %8.3f %8.3f   %5.1f / %5.1f / %5.1f" % (what, min(t), m, max(t), min(t) / floor,
                                                                 m / floor, max(t) / floor))
    med = {k: statistics.median(v) for k, v in times.items()}
    steps = long_steps - 1000
    print("a random step, check: %.3f ms; diff: %.3f ms (median %d-step run less the 1000-step one)"
          % (1000 * (med["check_long"] - med["check"]) / steps, 1000 * (med["diff_long"] - med["diff"]) / steps,
             long_steps))
    print("panel's work beyond the floor: %.0f ms (median)" % (1000 * (med["panel"] - floor)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--long", type=int, default=5000, help="steps of the long random session")
    ap.add_argument("--viewer", action="store_true", help="also the live page, idle and loaded")
    ap.add_argument("builds", nargs="*", help="build folders, measured side by side (default build/)")
    a = ap.parse_args()
    builds = [os.path.abspath(b) for b in a.builds or [os.path.join(ROOT, "build")]]

    works = [tempfile.mkdtemp(prefix="bench-commands-") for _ in builds]
    try:
        figures = [figures_of(b, w, a.long) for b, w in zip(builds, works)]
        print("bench_commands: %d rounds on %d cores, %s, load before %s"
              % (a.rounds, os.cpu_count(), " and ".join(builds), load()), flush=True)
        times = [{key: [] for key, *_ in f} for f in figures]
        rng = random.Random(1)
        for f in figures:
            run(f[0][2])  # a warm Wine
        for r in range(a.rounds):
            # Every figure of every build once a round, in a shuffled order.
            order = [(i, f) for i, fs in enumerate(figures) for f in fs]
            rng.shuffle(order)
            for i, (key, _, argv, ok) in order:
                times[i][key].append(run(argv, ok))
            print("  round %d done, load %s" % (r + 1, load()), flush=True)
        for b, f, t in zip(builds, figures, times):
            report(b, f, t, a.long)
        print("load after %s" % load(), flush=True)
    finally:
        for w in works:
            shutil.rmtree(w, ignore_errors=True)
    if a.viewer:
        for loaded in (False, True):
            for b in builds:
                viewer(b, loaded)


if __name__ == "__main__":
    sys.exit(main())
