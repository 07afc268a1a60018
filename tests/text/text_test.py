"""Text outside ASCII through every command that reads or writes it: a
gauge whose name, sound and version strings are bytes in code page 1252
(text_gauge.gau), kept in a folder and under a file name outside that code
page (計器/Ωmega.gau), beside the same module with its texts in ASCII, in
an ASCII folder (plain/plain.gau).

For each command of the table, both give the same exit code; everything the
command prints, and every file it writes, is UTF-8; and the module's text
arrives as the letters it stands for ("Jauge café ©", "déclic", "Lefèvre").

Another maker's module, Ωmega.gau, whose version block is in code page 1253
(Greek), keeps its letters in the golden file too.

usage: text_test.py PANELHOST TEXT_GAUGE PLAIN_GAUGE SIM_DIR WORK_DIR OMEGA_GAUGE
"""
import json
import os
import re
import shutil
import sys
import xml.dom.minidom

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import check  # noqa: E402
from harness.server import Server  # noqa: E402

PANELHOST, TEXT_GAUGE, PLAIN_GAUGE, SIM, WORK, OMEGA = sys.argv[1:7]

def utf8(data, what):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError as e:
        check(False, "%s is not UTF-8: %s" % (what, e))
        return False


harness.folder(WORK)
SIDES = {
    "text": os.path.join(WORK, "計器"),
    "plain": os.path.join(WORK, "plain"),
}
MODULES = {"text": os.path.join(SIDES["text"], "Ωmega.gau"),
           "plain": os.path.join(SIDES["plain"], "plain.gau")}
# install takes a module only under the library name it holds.
NAMED = {"text": os.path.join(SIDES["text"], "text_gauge.gau"),
         "plain": os.path.join(SIDES["plain"], "text_gauge_plain.gau")}
for side, folder in SIDES.items():
    os.makedirs(folder)
    shutil.copyfile(TEXT_GAUGE if side == "text" else PLAIN_GAUGE, MODULES[side])
    shutil.copyfile(TEXT_GAUGE if side == "text" else PLAIN_GAUGE, NAMED[side])
    shutil.copytree(SIM, os.path.join(folder, "sim"))


def run(side, words):
    folder, module = SIDES[side], MODULES[side]
    words = [w.replace("{dir}", folder).replace("{module}", module).replace("{named}", NAMED[side])
             for w in words]
    return harness.run(PANELHOST, *words, timeout=600, text=False)


AIRCRAFT = "{dir}/sim/SimObjects/Airplanes/Test_Plane"
# command, its words, the files it writes, what the text side's output holds.
TABLE = [
    ("info", ["info", "{module}"], [], ["Jauge café ©", "Ωmega.gau", "計器"]),
    ("trace", ["--trace", "info", "{module}"], [], ["Jauge café ©"]),
    ("validate text", ["validate", "{module}"], [], []),
    ("validate", ["validate", "{module}", "--json", "--junit", "{dir}/report.xml"],
     ["report.xml"], ["Ωmega.gau"]),
    ("diff", ["diff", "{module}", "{module}", "--json"], [], ["Ωmega.gau"]),
    ("record", ["record", "{module}", "-o", "{dir}/gauge.golden"], ["gauge.golden"], []),
    ("check", ["check", "{module}", "{dir}/gauge.golden"], [], []),
    ("install", ["install", "{named}", "--sim", "{dir}/sim", "--aircraft", AIRCRAFT,
                 "--window", "0", "--at", "10,10"], [], []),
    ("doctor", ["doctor", "--sim", "{dir}/sim", "--aircraft", AIRCRAFT], [], []),
]

for name, words, files, holds in TABLE:
    codes = {}
    for side in SIDES:
        code, out, err = run(side, words)
        codes[side] = code
        utf8(out, "%s's output on the %s module" % (name, side))
        utf8(err, "%s's errors on the %s module" % (name, side))
        for f in files:
            with open(os.path.join(SIDES[side], f), "rb") as fh:
                utf8(fh.read(), "%s's %s on the %s module" % (name, f, side))
        if side == "text":
            text = out.decode("utf-8", "replace") + err.decode("utf-8", "replace")
            for h in holds:
                check(h in text, "%s names %r" % (name, h) + ("" if h in text else ": " + text[:300]))
    check(codes["text"] == codes["plain"] and codes["text"] in (0, 1),
          "%s: the same verdict for both (%s)" % (name, codes))

# What the module's texts became, where a file keeps them.
with open(os.path.join(SIDES["text"], "gauge.golden"), encoding="utf-8") as f:
    golden = f.read()
for fact in ['name = "Jauge café ©"', 'CompanyName = "Jauges Lefèvre"',
             'LegalCopyright = "© 2026 Jauges Lefèvre"', 'FileDescription = "Jauge café, « a gauge »"',
             "sound sound\\\\déclic.wav"]:
    check(fact in golden, "the golden file holds %s" % fact)
check("died" not in golden, "nothing died while recording")
report = xml.dom.minidom.parse(os.path.join(SIDES["text"], "report.xml"))
check(report.documentElement.tagName == "testsuites", "the JUnit report parses")
code, out, _ = run("text", ["validate", "{module}", "--json"])
check(json.loads(out.decode("utf-8"))["module"] == MODULES["text"], "validate's JSON names the file")
code, out, _ = run("text", ["diff", "{module}", "{module}", "--json"])
d = json.loads(out.decode("utf-8"))
check(d["same"] and d["a"] == MODULES["text"], "a module the same as itself: %s" % d)
# install put the module in, from a folder outside the code page; and a
# module named outside it (the other maker's Ωmega.gau, which holds that
# library name) goes in under its own name.
check(os.path.exists(os.path.join(SIDES["text"], "sim", "Gauges", "text_gauge.gau")),
      "install copied text_gauge.gau from 計器 into the simulator's Gauges folder")
p = harness.run(PANELHOST, "install", OMEGA, "--sim", os.path.join(SIDES["text"], "sim"),
                "--aircraft", AIRCRAFT.replace("{dir}", SIDES["text"]), "--window", "0",
                "--at", "300,10", timeout=600, text=False)
utf8(p.stdout, "install's output on Ωmega.gau")
check(p.returncode == 0 and
      os.path.exists(os.path.join(SIDES["text"], "sim", "Gauges", "Ωmega.gau")),
      "install copied Ωmega.gau into the simulator's Gauges folder: %s" % p.stderr)

# Another maker's module, in code page 1253.
omega_golden = os.path.join(WORK, "omega.golden")
p = harness.run(PANELHOST, "record", OMEGA, "-o", omega_golden, timeout=600, text=False)
check(p.returncode == 0, "record on Ωmega.gau: %s" % p.stderr)
with open(omega_golden, "rb") as f:
    data = f.read()
if utf8(data, "Ωmega.gau's golden file"):
    for fact in ['CompanyName = "Ωmega Gauges"', 'LegalCopyright = "© 2026 Ωmega"']:
        check(fact in data.decode("utf-8"), "Ωmega.gau's golden file holds %s" % fact)

# serve: the page's state names the file, the trace the sound, in UTF-8.
for side in SIDES:
    server = Server(PANELHOST, MODULES[side])
    try:
        s = server.state()
        check(s["module"] == MODULES[side] and s["running"], "serve runs the %s module: %s"
              % (side, s["module"]))
        status, regions = server.json("GET", "/regions")
        region = regions[0]
        status, answer = server.json("POST", "/click", {"x": region["x"] + 1, "y": region["y"] + 1})
        sounds = answer.get("sounds", [])
        want = "sound\\déclic.wav" if side == "text" else "sound\\declic.wav"
        check(status == 200 and sounds == [want], "serve's click plays %r: %s" % (want, answer))
        status, _, body = server.request("GET", "/trace")
        utf8(body, "serve's trace on the %s module" % side)
        check(want in json.loads(body)["entries"][-1]["text"] or
              any(want in e["text"] for e in json.loads(body)["entries"]),
              "serve's trace names the sound")
        status, _, body = server.request("GET", "/facts")
        utf8(body, "serve's facts on the %s module" % side)
        name = "Jauge café ©" if side == "text" else "Jauge cafe"
        check('"%s"' % name in json.loads(body)["about"], "the page names the gauge %r" % name)
        status, _, body = server.request("GET", "/scenario")
        utf8(body, "serve's scenario on the %s module" % side)
    finally:
        server.stop()

# The checks above, each noted as it ran: the verdict.
harness.main()
