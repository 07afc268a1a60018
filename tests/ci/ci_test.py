"""examples/ci/check_gauge.sh as a gauge author's CI job runs it.

verdicts: the script on our gauge and its golden file, and on modules and a
golden file that must fail it, one row each: its exit code is validate's and
check's verdict together, and validate's JUnit report is written either way.
setup: what the script does before any Wine runs: its usage, what it cannot
use, and the packages it installs (with dpkg, apt-get and sudo stood in for,
so nothing is installed here), or refuses to with --no-install.

usage: ci_test.py CASE SCRIPT PANELHOST_EXE GAUGE GOLDEN FIXTURE_DIR WORK_DIR
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import expect  # noqa: E402

CASE, SCRIPT, PANELHOST, GAUGE, GOLDEN, FIXTURES, WORK = sys.argv[1:8]
WORK = os.path.join(WORK, CASE)
# Generous: a fresh prefix under a loaded machine boots slowly; nothing
# here is timed.
SECONDS = 400


def script(*args, env=None):
    return harness.run("bash", SCRIPT, *args, timeout=SECONDS, lf_only=True,
                       env=env or dict(os.environ, PANELHOST=""), stdin=subprocess.DEVNULL)


def junit_failures(path):
    expect(os.path.isfile(path), path + " was not written")
    root = ElementTree.parse(path).getroot()
    expect(root.tag == "testsuites" and int(root.get("tests")) > 0, path + " holds no test cases")
    return int(root.get("failures"))


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def release_zip(path):
    # As the release lays it out: panelhost.exe at the top of the zip.
    with zipfile.ZipFile(path, "w") as z:
        z.write(PANELHOST, "panelhost.exe")
        z.writestr("README.txt", "for Windows users\r\n")
    return path


def verdicts():
    unreadable = os.path.join(WORK, "older.golden")
    with open(GOLDEN, encoding="utf-8") as f:
        text = f.read()
    with open(unreadable, "w", encoding="utf-8", newline="\n") as f:
        f.write(re.sub(r"\Apanelhost golden \d+\n", "panelhost golden 0\n", text))
    fixture = lambda name: os.path.join(FIXTURES, name)
    zip_source = release_zip(os.path.join(WORK, "panelhost 1.0 ü.zip"))
    # name, panel host, module, golden file, exit, validate's failures (None: some)
    rows = [
        ("held", zip_source, GAUGE, GOLDEN, 0, 0, "validate: held; check: held"),
        ("check_differs", PANELHOST, fixture("diff_lamp_pixel.gau"), GOLDEN, 1, 0,
         "validate: held; check: the module failed"),
        ("validate_fails", PANELHOST, fixture("broken_writable_code.gau"), GOLDEN, 1, None,
         "validate: the module failed; check: held"),
        ("golden_unreadable", PANELHOST, GAUGE, unreadable, 2, 0,
         "validate: held; check: could not do its job"),
    ]
    # One work folder for all rows: the prefix is made by the first.
    work = os.path.join(WORK, "work")
    for name, source, module, golden, code, failures, summary in rows:
        report = os.path.join(WORK, name, "report.xml")
        got, out, err = script("--no-install", "--panelhost", source, "--junit", report,
                               "--work", work, module, golden)
        expect(got == code, "%s: exit %d, expected %d:\n%s%s" % (name, got, code, out, err))
        expect(err.endswith("check_gauge: %s\n" % summary), "%s: the last line of:\n%s" % (name, err))
        found = junit_failures(report)
        expect(found > 0 if failures is None else found == failures,
               "%s: %d failures in the report" % (name, found))
    expect(os.path.isdir(work), "the work folder given was removed")
    # Its prefix's Wine server ended with it: -k finds none to end.
    prefix = dict(os.environ, WINEPREFIX=os.path.join(work, "wineprefix"))
    left = subprocess.run(["wineserver", "-k"], env=prefix, capture_output=True, timeout=60)
    expect(left.returncode != 0, "the prefix's Wine server is still up")


# Stand-ins for the system's package tools: each logs its command line; dpkg
# reports nothing installed and no foreign architecture; apt-get install fails,
# so that the script stops there.
STUBS = {
    "dpkg-query": "exit 1",
    "dpkg": "exit 0",
    "apt-get": '[ "$1" = install ] && exit 100; exit 0',
    "sudo": '[ "$1" = -n ] && shift; exec "$@"',
}


def setup():
    stubs = os.path.join(WORK, "stubs")
    os.makedirs(stubs)
    log = os.path.join(WORK, "commands.log")
    for name, body in STUBS.items():
        path = os.path.join(stubs, name)
        with open(path, "w", newline="\n") as f:
            f.write('#!/bin/sh\n[ "$0" = "%s/sudo" ] || echo "%s $*" >> "%s"\n%s\n' % (stubs, name, log, body))
        os.chmod(path, 0o755)
    stubbed = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], PANELHOST="")
    empty_zip = os.path.join(WORK, "empty.zip")
    with zipfile.ZipFile(empty_zip, "w") as z:
        z.writestr("README.txt", "nothing else\r\n")
    nothing = os.path.join(WORK, "nothing_here.zip")
    temp = os.path.join(WORK, "temp")
    os.makedirs(temp)
    # name, arguments, environment, exit, stdout's first line, a line of stderr, commands run
    rows = [
        ("help", ["--help"], None, 0, r"usage: check_gauge\.sh .*", "", None),
        ("no_arguments", [], None, 2, "", r"check_gauge: give the gauge module and its golden file", None),
        ("unknown_option", ["--frobnicate", GAUGE, GOLDEN], None, 2, "", r"check_gauge: unknown option --frobnicate",
         None),
        ("no_panel_host", [GAUGE, GOLDEN], None, 2, "", r"check_gauge: no panel host given: .*", None),
        ("not_a_program", ["--panelhost", GOLDEN, GAUGE, GOLDEN], None, 2, "",
         r"check_gauge: .*\.golden: --panelhost takes a \.zip, an http\(s\) URL or a \.exe", None),
        ("missing_zip", ["--panelhost", nothing, GAUGE, GOLDEN], None, 2, "",
         r"check_gauge: .*nothing_here\.zip: no such file", None),
        ("missing_golden", ["--panelhost", PANELHOST, GAUGE, nothing + ".golden"], None, 2, "",
         r"check_gauge: .*nothing_here\.zip\.golden: no such file", None),
        # Its own work folder is made in TMPDIR and removed on the way out.
        ("zip_without_program", ["--no-install", "--panelhost", empty_zip, GAUGE, GOLDEN],
         dict(os.environ, PANELHOST="", TMPDIR=temp), 2, "",
         r"check_gauge: .*empty\.zip: holds no panelhost\.exe", None),
        # A downloaded program runs only once its bytes are checked.
        ("url_without_checksum", ["--no-install", "--panelhost", "https://example.invalid/p.zip", GAUGE, GOLDEN],
         None, 2, "", r"check_gauge: https://example\.invalid/p\.zip: a downloaded panel host needs its SHA-256 .*",
         None),
        ("zip_of_other_checksum", ["--no-install", "--sha256", "0" * 64, "--panelhost", empty_zip, GAUGE, GOLDEN],
         dict(os.environ, PANELHOST="", TMPDIR=temp), 2, "",
         r"check_gauge: .*empty\.zip: its SHA-256 is [0-9a-f]{64}, not the 0{64} given: not unpacked", None),
        # Its own checksum, in capitals as some tools write it: unpacked,
        # and found to hold no program.
        ("zip_of_its_checksum", ["--no-install", "--sha256", sha256_of(empty_zip).upper(), "--panelhost",
                                 empty_zip, GAUGE, GOLDEN],
         dict(os.environ, PANELHOST="", TMPDIR=temp), 2, "",
         r"check_gauge: .*empty\.zip: holds no panelhost\.exe", None),
        ("no_install", ["--no-install", "--panelhost", PANELHOST, GAUGE, GOLDEN], stubbed, 2, "",
         r"check_gauge: this run needs the i386 architecture and wine wine32, and --no-install was given",
         []),
        ("installs", ["--panelhost", empty_zip, GAUGE, GOLDEN], stubbed, 2, "",
         r"check_gauge: apt-get install wine wine32 failed; .*",
         ["dpkg --add-architecture i386", "apt-get update -qq",
          "apt-get install -y -qq --no-install-recommends wine wine32"]),
    ]
    for name, args, env, code, out_re, err_re, commands in rows:
        if os.path.exists(log):
            os.unlink(log)
        got, out, err = script(*args, env=env)
        expect(got == code, "%s: exit %d, expected %d:\n%s%s" % (name, got, code, out, err))
        expect(re.fullmatch(out_re, out.splitlines()[0] if out else ""), "%s: stdout %r" % (name, out))
        expect(any(re.fullmatch(err_re, line) for line in err.splitlines()) or err_re == err,
               "%s: no line %r in stderr:\n%s" % (name, err_re, err))
        if commands is not None:
            ran = open(log).read().splitlines() if os.path.exists(log) else []
            # What it asks of dpkg is its own affair; what it changes is not.
            ran = [c for c in ran
                   if not c.startswith("dpkg-query ") and c != "dpkg --print-foreign-architectures"]
            expect(ran == commands, "%s: ran %s, expected %s" % (name, ran, commands))
    expect(os.listdir(temp) == [], "left in TMPDIR: %s" % os.listdir(temp))


def main():
    harness.folder(WORK)
    {"verdicts": verdicts, "setup": setup}[CASE]()
    # Passed: its work folder (the verdicts' Wine prefix among it) goes; a
    # failed run leaves it to look at.
    shutil.rmtree(WORK)


harness.main(main)
