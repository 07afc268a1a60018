"""serve --panel's API against a running server, on a test panel of three
windows: our gauge twice, the other makers' gauges (one named outside the
file's code page, on a line in UTF-8), a module that crashes at its first
update and a module that is nowhere.

usage: panel_api_test.py GROUP PANELHOST BUILD_DIR WORK_DIR
  windows  each window served: every gauge line at its place and size, live
           or outlined with its reason; the crashing gauge's fault named on
           it while the others run on; the served picture equal to what
           `panel` draws of the window
  shared   one state for the window: a click on one of our gauges lights
           the other through the variable both read, and the variables
           table names both as its readers; a click where no gauge runs is
           refused; all on the window's module thread, and again with no
           watchdog (--timeout 0), each gauge on a thread of its own
  writes   a write without this server's Host or Origin, naming a file, or
           naming a line that is no gauge line of the window: refused with
           nothing written; a save writes only the changed numbers (CRLF,
           comment and code-page byte kept) with a backup, a second writes
           nothing, and a file changed since it was read is refused
  hang     a gauge whose call never returns (its first update; a click,
           with clicks on another gauge coming behind it; a frame once it is
           told a variable another gauge set) is named on it as the watchdog
           says it, while the gauges beside it draw on, answer their clicks
           and share their variables, and the page's; a new build of its
           module runs again
  reload   panel.cfg changed by hand lays the window out again, the gauges
           drawn as before running on; a new build of a module is loaded
           by the gauges of it, the others untouched
"""

import glob
import io
import os
import re
import shutil
import subprocess
import sys
import threading

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.server import Server, replace_file  # noqa: E402
from viewer.api_test import admission_status  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


OURS = "Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS"
PANEL_CFG = (
    b"// The live panel's test aircraft: caf\xe9 \x96 three windows\r\n"
    b"[Window Titles]\r\n"
    b"Window00=Main\r\n"
    b"\r\n"
    b"[Window00]\r\n"
    b"file=panel_background.bmp\r\n"
    b"size_mm=640,200\r\n"
    b"gauge00=" + OURS.encode() + b", 10, 10\r\n"
    b"gauge01=" + OURS.encode() + b", 10, 80, 252, 60   // the copy, caf\xe9\r\n"
    b"gauge02=Ostrander_Fuel!Ostrander_Fuel_Selector, 300, 10\r\n"
    b"gauge03=crash_in_update!fixture, 300, 140\r\n"
    b"gauge04=Nowhere!Thing, 560, 10, 40, 40\r\n"
    b"\r\n"
    b"[Window01]\r\n"
    b"size_mm=300,150\r\n"
    b"gauge00=Kestrel_Trim!Kestrel_Elevator_Trim, 10, 10\r\n"
    b"gauge01=Ostrander_Fuel!Ostrander_Fuel_Pump, 150, 10\r\n"
    b"gauge02=" + "Ωmega!Omega_Placard".encode("utf-8") + b", 10, 120\r\n"
    b"\r\n"
    b"[Window02]\r\n"
    b"file=panel_background.bmp\r\n"
    b"size_mm=400,100\r\n"
    b"gauge00=" + OURS.encode() + b", 0, 0\r\n"
    b"gauge01=Kestrel_Trim!Kestrel_Elevator_Trim, 200, 0, 60\r\n"
)

# Per window: each line's key, box, and live or why outlined (a pattern).
WINDOWS = {
    0: [("gauge00", (10, 10, 168, 40), None),
        ("gauge01", (10, 80, 252, 60), None),
        ("gauge02", (300, 10, 120, 120), None),
        ("gauge03", (300, 140, 168, 40), "fault"),
        ("gauge04", (560, 10, 40, 40), r"Nowhere\.gau is in neither the panel folder nor")],
    1: [("gauge00", None, None), ("gauge01", None, None), ("gauge02", (10, 120, 40, 14), None)],
    2: [("gauge00", (0, 0, 168, 40), None), ("gauge01", None, None)],
}


def make_sim(build, work):
    """A simulator folder holding the modules and the test aircraft."""
    sim = os.path.join(work, "sim")
    gauges = os.path.join(sim, "Gauges")
    panel = os.path.join(sim, "SimObjects", "Airplanes", "Live_Plane", "panel")
    os.makedirs(gauges)
    os.makedirs(panel)
    for module in ["Mirvo_Pellastro_NAV_GPS.gau", "makers/Ostrander_Fuel.gau", "makers/Kestrel_Trim.gau",
                   "makers/Ωmega.gau", "fixtures/crash_in_update.gau"]:
        shutil.copy(os.path.join(build, module), gauges)
    here = os.path.dirname(os.path.abspath(__file__))
    shutil.copy(os.path.join(here, "..", "install", "sim", "SimObjects", "Airplanes", "Test_Plane", "panel",
                             "panel_background.bmp"), panel)
    cfg = os.path.join(panel, "panel.cfg")
    with open(cfg, "wb") as f:
        f.write(PANEL_CFG)
    return sim, cfg


def serve(panelhost, cfg, window):
    return Server(panelhost, None, "--window", str(window), panel=cfg)


def panel_state(server):
    status, s = server.json("GET", "/panel/state")
    assert status == 200, s
    return s


def wait_panel(server, what, predicate, seconds=60):
    import time
    deadline = time.time() + seconds
    while True:
        s = panel_state(server)
        if predicate(s):
            return s
        if time.time() > deadline:
            raise AssertionError("timed out waiting for %s; state: %s" % (what, s))
        time.sleep(0.1)


def settled(s, frames=3):
    """Every gauge that runs has drawn `frames` frames and a picture; every
    other has its reason."""
    for g in s["gauges"]:
        if g["live"] and not g["fault"] and (g.get("frame_count", 0) < frames or not g.get("pictures")):
            return False
    return True


def picture(server, path):
    status, _, data = server.request("GET", path)
    return Image.open(io.BytesIO(data)).convert("RGBA") if status == 200 else None


def group_windows(panelhost, build, work):
    sim, cfg = make_sim(build, work)
    drawn = os.path.join(work, "drawn")
    code = subprocess.run([panelhost, "panel", cfg, "-o", drawn, "-q"], capture_output=True).returncode
    check(code == 1, "panel of the test aircraft: exit %d, expected 1 (the crashing module)" % code)
    for number, lines in WINDOWS.items():
        server = serve(panelhost, cfg, number)
        try:
            s = wait_panel(server, "window %d's gauges running" % number,
                           lambda s: settled(s) and all(g["fault"] or g["running"] or not g["live"]
                                                        for g in s["gauges"]))
            check(s["window"]["number"] == number, "window %d served as %s" % (number, s["window"]))
            got = [g["key"] for g in s["gauges"]]
            check(got == [key for key, _, _ in lines], "window %d: the lines %s" % (number, got))
            labels = [g["label"] for g in s["gauges"]]
            check(number != 1 or labels[2:] == ["Ωmega!Omega_Placard"],
                  "window 1: the labels %s" % labels)
            for g, (key, box, why) in zip(s["gauges"], lines):
                at = (g["x"], g["y"], g["width"], g["height"])
                if box:
                    check(at == box, "window %d %s at %s, expected %s" % (number, key, at, box))
                if why is None:
                    check(g["live"] and g["running"] and not g["fault"],
                          "window %d %s not running: %s" % (number, key, g))
                elif why == "fault":
                    check(g["live"] and "crashed" in g["fault"] and "crash_in_update.gau" in g["fault"],
                          "window %d %s: its fault not named on it: %s" % (number, key, g))
                else:
                    check(not g["live"] and re.search(why, g["why"]),
                          "window %d %s: outlined for %r, expected /%s/" % (number, key, g["why"], why))
            # The others run on beside the fault: their frames go on.
            before = {g["key"]: g["frame_count"] for g in s["gauges"] if g.get("running")}
            s = wait_panel(server, "more frames", lambda s: all(
                g["frame_count"] > before[g["key"]] + 3 for g in s["gauges"] if g["key"] in before))
            served = picture(server, "/panel/picture.png")
            with Image.open(os.path.join(drawn, "window%02d.png" % number)) as f:
                want = f.convert("RGBA")
            same = served is not None and served.size == want.size and served.tobytes() == want.tobytes()
            if not same and served is not None:
                served.save(os.path.join(work, "served%02d.png" % number))
            check(same, "window %d: the served picture is not panel's (%s)" % (
                number, os.path.join(work, "served%02d.png" % number)))
            background = picture(server, "/panel/background.png")
            check(background is not None and background.size == (s["window"]["width"], s["window"]["height"]),
                  "window %d: the background at its design size" % number)
        finally:
            server.stop()


def group_shared(panelhost, build, work):
    # On the window's one module thread; and with no watchdog, which could
    # not cut a hang there, on a thread per gauge.
    for options in [(), ("--timeout", "0")]:
        shared_on(panelhost, build, os.path.join(work, "-".join(options) or "watched"), options)


def shared_on(panelhost, build, work, options):
    os.makedirs(work)
    sim, cfg = make_sim(build, work)
    server = Server(panelhost, None, "--window", "0", *options, panel=cfg)
    try:
        s = wait_panel(server, "the gauges running", settled)
        first, copy = s["gauges"][0], s["gauges"][1]
        check(first["vars"].get("0x350") == 0 and copy["vars"].get("0x350") == 0, "GPS off at the start")
        # GPS of the first gauge, at its place in the window.
        status, answer = server.json("POST", "/panel/click", {"x": 10 + 83, "y": 10 + 20})
        check(status == 200 and answer.get("gauge") == 0 and answer.get("vars", {}).get("0x350") == 1,
              "the click on gauge00's GPS: %d %s" % (status, answer))
        pictures = copy["pictures"]
        s = wait_panel(server, "the copy lit through 0x350",
                       lambda s: s["gauges"][1]["vars"].get("0x350") == 1 and s["gauges"][1]["pictures"] > pictures)
        row = [v for v in s["vars"] if v["id"] == "0x350"]
        check(row and row[0]["value"] == 1 and len(row[0]["readers"]) == 2
              and all(r.startswith(k) for r, k in zip(row[0]["readers"], ["gauge00", "gauge01"])),
              "the variables table's 0x350: %s" % row)
        # NAV of the copy, drawn at 1.5 times: its point mapped through its box.
        status, answer = server.json("POST", "/panel/click", {"x": 10 + 40, "y": 80 + 30})
        check(status == 200 and answer.get("gauge") == 1, "the click on gauge01's NAV: %d %s" % (status, answer))
        wait_panel(server, "NAV back on both", lambda s: all(s["gauges"][n]["vars"].get("0x350") == 0 for n in (0, 1)))
        # Variables set from the page reach every gauge that reads them.
        status, answer = server.json("POST", "/panel/vars", {"0x350": 1})
        check(status == 200 and sorted(answer.get("told", [])) == ["gauge00", "gauge01"],
              "POST /panel/vars: %d %s" % (status, answer))
        wait_panel(server, "GPS on both", lambda s: all(s["gauges"][n]["vars"].get("0x350") == 1 for n in (0, 1)))
        # Again and again while the frames run and share what they change:
        # each answered, none left waiting for the gauges' thread.
        answers = [server.json("POST", "/panel/vars", {"0x350": n % 2}) for n in range(400)]
        check(all(status == 200 for status, _ in answers),
              "POST /panel/vars again and again: %s" % [a for a in answers if a[0] != 200][:3])
        for point, status_wanted, pattern in [((580, 30), 409, r"gauge04 Nowhere!Thing is not running"),
                                              ((630, 190), 400, r"no gauge of \[Window00\] is at \(630, 190\)"),
                                              ((310, 150), 409, r"not running")]:
            status, answer = server.json("POST", "/panel/click", {"x": point[0], "y": point[1]})
            check(status == status_wanted and re.search(pattern, answer.get("error", "")),
                  "a click at %s: %d %s" % (point, status, answer))
    finally:
        server.stop()


def group_writes(panelhost, build, work):
    sim, cfg = make_sim(build, work)
    panel_dir = os.path.dirname(cfg)
    other = os.path.join(work, "other.cfg")
    with open(other, "wb") as f:
        f.write(PANEL_CFG)
    server = serve(panelhost, cfg, 0)
    try:
        s = wait_panel(server, "the gauges running", settled)
        lines = {g["key"]: g["line"] for g in s["gauges"]}
        good = {"moves": [{"line": lines["gauge00"], "x": 12, "y": 14}], "fingerprint": s["fingerprint"]}
        port = server.port
        for headers, body, status_wanted, pattern in [
                ({"Host": "evil.example:%d" % port}, good, 403, r"the Host"),
                ({"Host": "127.0.0.1:%d" % (port + 1)}, good, 403, r"the Host"),
                ({"Origin": "http://evil.example"}, good, 403, r"another site"),
                ({"Origin": "http://127.0.0.1:%d" % (port + 1)}, good, 403, r"another site"),
                ({}, dict(good, file=other), 400, r"unknown field 'file'"),
                ({}, dict(good, panel_cfg=other), 400, r"unknown field 'panel_cfg'"),
                ({}, {"moves": [{"line": 1, "x": 0, "y": 0}]}, 400, r"line 1 is not a gauge line of \[Window00\]"),
                ({}, {"moves": [{"line": lines["gauge00"] + 8, "x": 0, "y": 0}]}, 400, r"not a gauge line"),
                ({}, {"moves": [{"line": lines["gauge00"], "x": 0, "y": 0, "path": other}]}, 400, r"unknown field 'path'"),
                ({}, {"moves": [{"line": lines["gauge00"], "x": "0", "y": 0}]}, 400, r"x must be a whole number")]:
            status, answer = server.json("POST", "/panel/move", body, headers=headers)
            check(status == status_wanted and re.search(pattern, answer.get("error", "")),
                  "POST /panel/move %s %s: %d %s" % (headers, body, status, answer))
        status, _, _ = server.request("GET", "/panel/state", headers={"Host": "evil.example:%d" % port})
        check(status == 403, "GET with another Host: %d" % status)
        # The live feed carries the page's actions: held to a POST's rules.
        own = "127.0.0.1:%d" % port
        for host, origin, wanted in [(own, "http://" + own, 101), (own, None, 101),
                                     ("evil.example:%d" % port, "http://" + own, 403),
                                     (own, "http://evil.example", 403), (None, None, 403)]:
            status, told = admission_status(server, "upgrade", host, origin)
            check(status == wanted and told, "the live feed with Host %s, Origin %s: %d" % (host, origin, status))
        for path in (cfg, other):
            with open(path, "rb") as f:
                check(f.read() == PANEL_CFG, "%s changed by a refused request" % path)
        check(glob.glob(os.path.join(panel_dir, "*.bak*")) == [] and len(os.listdir(panel_dir)) == 2,
              "files beside panel.cfg after the refusals: %s" % os.listdir(panel_dir))

        moves = [{"line": lines["gauge00"], "x": 12, "y": 14},
                 {"line": lines["gauge01"], "x": 10, "y": 80, "width": 336, "height": 80}]
        want = PANEL_CFG.replace(b", 10, 10\r\n", b", 12, 14\r\n", 1).replace(
            b", 10, 80, 252, 60   //", b", 10, 80, 336, 80   //")
        status, answer = server.json("POST", "/panel/move",
                                     {"moves": moves, "dry_run": True, "fingerprint": s["fingerprint"]})
        check(status == 200 and not answer["written"] and "+gauge00=" + OURS + ", 12, 14" in answer["diff"]
              and "-gauge00=" + OURS + ", 10, 10" in answer["diff"],
              "the dry run: %d %s" % (status, answer))
        with open(cfg, "rb") as f:
            check(f.read() == PANEL_CFG, "the dry run wrote")
        status, answer = server.json("POST", "/panel/move", {"moves": moves, "fingerprint": s["fingerprint"]})
        check(status == 200 and answer["written"] and answer["backup"], "the save: %d %s" % (status, answer))
        with open(cfg, "rb") as f:
            check(f.read() == want, "panel.cfg after the save is not the original with the numbers changed")
        check(answer.get("lines") and answer["lines"][0]["value"] == OURS + ", 12, 14",
              "the file read back: %s" % answer.get("lines"))
        backups = [p for p in os.listdir(panel_dir) if p not in ("panel.cfg", "panel_background.bmp")]
        check(len(backups) == 1, "the backups beside panel.cfg: %s" % backups)
        if backups:
            with open(os.path.join(panel_dir, backups[0]), "rb") as f:
                check(f.read() == PANEL_CFG, "the backup is not the file before the save")
        s = wait_panel(server, "the window laid out again",
                       lambda s: s["gauges"][0]["x"] == 12 and s["gauges"][1]["width"] == 336)
        # The same numbers again: nothing written, no backup.
        status, answer = server.json("POST", "/panel/move", {"moves": moves, "fingerprint": s["fingerprint"]})
        check(status == 200 and not answer["written"] and not answer["diff"],
              "a save with no change: %d %s" % (status, answer))
        check(len(os.listdir(panel_dir)) == 3, "a save with no change wrote: %s" % os.listdir(panel_dir))
        # Someone else's change between reading and saving.
        with open(cfg, "ab") as f:
            f.write(b"// edited by hand\r\n")
        with open(cfg, "rb") as f:
            edited = f.read()
        status, answer = server.json("POST", "/panel/move", {"moves": [{"line": lines["gauge00"], "x": 1, "y": 1}],
                                                             "fingerprint": s["fingerprint"]})
        check(status == 409 and answer.get("changed_since_read") and not answer.get("written"),
              "a save over someone else's change: %d %s" % (status, answer))
        with open(cfg, "rb") as f:
            check(f.read() == edited, "the refused save wrote")
    finally:
        server.stop()


def click_while_stuck(server, stuck, beside):
    """Clicks `stuck` (a point of a gauge whose click never returns) and,
    until that click is answered, `beside` (another gauge's) again and
    again: some of those come while the gauges' thread is stuck in the
    first. Returns the first's answer and the others'."""
    answer = []
    clicker = threading.Thread(target=lambda: answer.append(
        server.json("POST", "/panel/click", {"x": stuck[0], "y": stuck[1]})), daemon=True)
    clicker.start()
    beside_answers = []
    while clicker.is_alive() and len(beside_answers) < 1000:
        beside_answers.append(server.json("POST", "/panel/click", {"x": beside[0], "y": beside[1]}))
    clicker.join(60)
    return (answer[0] if answer else None), beside_answers


def group_hang(panelhost, build, work):
    # Our gauge on each side of a module whose call never returns: how it is
    # made to (at its start; its own click, with clicks on gauge00 coming
    # behind it; told the GPS gauge00 is clicked to), and how the watchdog
    # names it.
    gps = (83, 20)
    cases = [("broken_hang_update", None, "gauge_update did not return within"),
             ("broken_hang_click", "its click", "did not return within"),
             ("broken_hang_on_gps", "gauge00's GPS", "icon value callback")]
    for module, trigger, named in cases:
        case_work = os.path.join(work, module)
        os.makedirs(case_work)
        sim, cfg = make_sim(build, case_work)
        shutil.copy(os.path.join(build, "fixtures", module + ".gau"), os.path.join(sim, "Gauges"))
        with open(cfg, "wb") as f:
            f.write(b"[Window00]\r\nsize_mm=400,100\r\n"
                    b"gauge00=" + OURS.encode() + b", 0, 0\r\n"
                    b"gauge01=" + module.encode() + b"!Mirvo_Pellastro_NAV_GPS, 200, 0\r\n"
                    b"gauge02=" + OURS.encode() + b", 0, 50\r\n")
        server = Server(panelhost, None, panel=cfg)
        try:
            if trigger == "its click":
                wait_panel(server, "the gauges running", settled)
                stuck, beside = click_while_stuck(server, (200 + gps[0], gps[1]), gps)
                check(stuck is not None and stuck[0] == 409,
                      "%s: the click that never returned: %s" % (module, stuck))
                refused = [a for a in beside if a[0] != 200]
                check(beside and not refused,
                      "%s: clicks on gauge00 meanwhile refused: %d of %d, %s" % (
                          module, len(refused), len(beside), refused[:3]))
            elif trigger:
                wait_panel(server, "the gauges running", settled)
                status, answer = server.json("POST", "/panel/click", {"x": gps[0], "y": gps[1]})
                check(status == 200, "%s: the click on %s: %d %s" % (module, trigger, status, answer))
            s = wait_panel(server, "the hang named", lambda s: "did not return" in s["gauges"][1]["fault"],
                           seconds=120)
            check(named in s["gauges"][1]["fault"], "%s: the hang: %s" % (module, s["gauges"][1]))
            check(all(s["gauges"][n]["fault"] == "" for n in (0, 2)),
                  "%s: a fault named on the others: %s" % (module, [s["gauges"][n]["fault"] for n in (0, 2)]))
            before = [s["gauges"][n]["frame_count"] for n in (0, 2)]
            wait_panel(server, "the others drawing on", lambda s: all(
                s["gauges"][n]["frame_count"] > b + 5 for n, b in zip((0, 2), before)))
            status, answer = server.json("POST", "/panel/click", {"x": gps[0], "y": gps[1]})
            check(status == 200 and "0x350" in answer.get("vars", {}),
                  "%s: a click beside the hung gauge: %d %s" % (module, status, answer))
            gps_now = answer.get("vars", {}).get("0x350")
            wait_panel(server, "the third given gauge00's 0x350",
                       lambda s: s["gauges"][2]["vars"].get("0x350") == gps_now)
            status, answer = server.json("POST", "/panel/vars", {"0x350": 1 - gps_now})
            check(status == 200 and sorted(answer.get("told", [])) == ["gauge00", "gauge02"],
                  "%s: the page's 0x350 beside the hung gauge: %d %s" % (module, status, answer))
            # A new build of the stuck gauge's module: it runs again.
            replace_file(os.path.join(sim, "Gauges", module + ".gau"),
                         os.path.join(build, "Mirvo_Pellastro_NAV_GPS.gau"))
            loads = s["gauges"][1].get("load_count", 0)
            wait_panel(server, "the new build running", lambda s: s["gauges"][1]["running"]
                       and not s["gauges"][1]["fault"] and s["gauges"][1]["load_count"] > loads, seconds=120)
        finally:
            server.stop()


def group_reload(panelhost, build, work):
    sim, cfg = make_sim(build, work)
    server = serve(panelhost, cfg, 0)
    try:
        s = wait_panel(server, "the gauges running", settled)
        loads = [g.get("load_count") for g in s["gauges"]]
        # By hand: gauge00 moved, gauge04 taken out.
        edited = PANEL_CFG.replace(b", 10, 10\r\n", b", 20, 30\r\n", 1).replace(
            b"gauge04=Nowhere!Thing, 560, 10, 40, 40\r\n", b"")
        with open(cfg, "wb") as f:
            f.write(edited)
        s = wait_panel(server, "the window laid out again", lambda s: s["version"] > 1)
        got = [(g["key"], g["x"], g["y"]) for g in s["gauges"]]
        check(got == [("gauge00", 20, 30), ("gauge01", 10, 80), ("gauge02", 300, 10), ("gauge03", 300, 140)],
              "the lines after the edit: %s" % got)
        check([g.get("load_count") for g in s["gauges"]] == loads[:4],
              "gauges drawn as before were loaded again: %s, before %s" % (
                  [g.get("load_count") for g in s["gauges"]], loads))
        # A new build of our module: both gauges of it take it.
        replace_file(os.path.join(sim, "Gauges", "Mirvo_Pellastro_NAV_GPS.gau"),
                     os.path.join(build, "Mirvo_Pellastro_NAV_GPS.gau"))
        s = wait_panel(server, "our gauges on the new build",
                       lambda s: s["gauges"][0]["load_count"] == 2 and s["gauges"][1]["load_count"] == 2
                       and settled(s))
        check(s["gauges"][2]["load_count"] == 1, "the other maker's gauge loaded again: %s" % s["gauges"][2])
    finally:
        server.stop()


def main():
    group, panelhost, build, work = sys.argv[1:5]
    work = os.path.join(work, group)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    globals()["group_" + group](panelhost, build, work)
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)
    print("%s: every check passed" % group)


if __name__ == "__main__":
    main()
