"""The release as a Windows user meets it: the panel host's zip unpacked
into C:\\Program Files (x86)\\Gauge Tools Ü\\ of a fresh Wine prefix, the
gauge taken from its own package zip, and every command run from there on
files whose names hold spaces and letters beyond ASCII, named the ways a
user types them: C:\\..., relative to the folder the command runs in, and
with forward slashes.

Nothing of the build tree is reachable: the prefix has no drive for the
root of the file system, the commands run in a folder of drive C: with a
PATH of the system's own folders, and serve is driven by the browser test
through a launcher that runs the unpacked program on paths of drive C:.

usage: unpacked_test.py RELEASE_DIR BROWSER_TEST OTHER_MODULE CRASHING_MODULE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import png_size  # noqa: E402

# Generous: a loaded machine runs Wine slowly; nothing here is timed.
BOOT_SECONDS = 600
COMMAND_SECONDS = 600
BROWSER_SECONDS = 900

INSTALL = "Program Files (x86)/Gauge Tools Ü"
PROGRAM = "C:\\Program Files (x86)\\Gauge Tools Ü\\panelhost.exe"
# The user's folder, where the commands run, and what is in it.
HOME = "users/Public/Mes jauges é"
HOME_WIN = "C:\\users\\Public\\Mes jauges é"
GAUGE = "Navi GPS ü.gau"


def wine_env(prefix, home):
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "LANG": "C.UTF-8",
        "WINEPREFIX": prefix,
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
    }
    return env


class Prefix:
    """A fresh Wine prefix of its own, its server kept up while the test runs."""

    def __init__(self, root):
        self.path = os.path.join(root, "prefix")
        self.env = wine_env(self.path, os.path.join(root, "home"))
        os.makedirs(self.env["HOME"])
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineboot", "-i"], env=self.env, timeout=BOOT_SECONDS, **quiet)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=BOOT_SECONDS, **quiet)
        self.drive_c = os.path.join(self.path, "drive_c")
        assert os.path.isdir(self.drive_c), "wineboot made no prefix"
        # No drive for the file system's root, so the build tree cannot be
        # reached by any path.
        for drive in os.listdir(os.path.join(self.path, "dosdevices")):
            link = os.path.join(self.path, "dosdevices", drive)
            if drive != "c:" and os.path.islink(link) and not os.readlink(link).startswith("/dev/"):
                os.unlink(link)
        # The server stays up between commands (and a minute after the last,
        # should the test be cut short before stop()); its services start
        # here, from a program whose output goes nowhere, so that no
        # command's output is held open by them.
        subprocess.run(["wineserver", "-p60"], env=self.env, timeout=BOOT_SECONDS, **quiet)
        subprocess.run(["wine", "wineboot"], env=self.env, timeout=BOOT_SECONDS, **quiet)

    def unix(self, path):
        return os.path.join(self.drive_c, path)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Commands:
    def __init__(self, prefix):
        self.prefix = prefix
        self.home = prefix.unix(HOME)

    def run(self, what, args, exit_code=0, stdout=None):
        """Runs the unpacked program in the user's folder; its output as
        text (file names in it are in the system's code page)."""
        done = subprocess.run(["wine", PROGRAM] + args, cwd=self.home, env=self.prefix.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=COMMAND_SECONDS)
        out = done.stdout.decode("cp1252", "replace")
        err = done.stderr.decode("cp1252", "replace")
        problems = []
        if done.returncode != exit_code:
            problems.append("exit code %d, not %d" % (done.returncode, exit_code))
        if stdout and not re.search(stdout, out, re.S):
            problems.append("its output does not match %r" % stdout)
        if problems:
            harness.failed("%s: %s\n  stdout: %s\n  stderr: %s" % (
                what, "; ".join(problems), out.strip()[-2000:], err.strip()[-2000:]))
        else:
            print("ran  %s" % what)
        return out

    def expect(self, what, holds, detail=""):
        harness.check(holds, "%s%s" % (what, ": " + detail if detail else ""))


def unpack(zip_path, into):
    os.makedirs(into, exist_ok=True)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(into)


def write_launcher(path, prefix):
    """A program the browser test can start as it starts panelhost: it runs
    the unpacked program, each path of drive C: given in its Windows form."""
    drive_c = prefix.drive_c.rstrip("/") + "/"
    with open(path, "w") as f:
        f.write("""#!/usr/bin/python3
import os, sys
DRIVE_C = %r
def windows(a):
    if a.startswith(DRIVE_C):
        return "C:\\\\" + a[len(DRIVE_C):].replace("/", "\\\\")
    return a
os.chdir(%r)
os.execvpe("wine", ["wine", %r] + [windows(a) for a in sys.argv[1:]], %r)
""" % (drive_c, prefix.unix(HOME), PROGRAM, prefix.env))
    os.chmod(path, 0o755)


def main():
    release_dir, browser_test, other_module, crashing_module = sys.argv[1:5]
    zips = os.listdir(release_dir)
    host_zip = [z for z in zips if re.fullmatch(r"panelhost-.*-windows-x86\.zip", z)]
    gauge_zip = [z for z in zips if z.endswith(".zip") and z not in host_zip]
    assert len(host_zip) == 1 and len(gauge_zip) == 1, "the release holds %s" % zips
    version = re.fullmatch(r"panelhost-(.*)-windows-x86\.zip", host_zip[0]).group(1)

    root = tempfile.mkdtemp(prefix="panelhost-unpacked-")
    prefix = None
    try:
        prefix = Prefix(root)
        unpack(os.path.join(release_dir, host_zip[0]), prefix.unix(INSTALL))
        # The gauge, from its package, in the user's folder.
        package = os.path.join(root, "package")
        unpack(os.path.join(release_dir, gauge_zip[0]), package)
        home = prefix.unix(HOME)
        os.makedirs(os.path.join(home, "Rapports ü"))
        os.makedirs(os.path.join(home, "Copie à"))
        shutil.copyfile(os.path.join(package, "Gauges", "Mirvo_Pellastro_NAV_GPS.gau"),
                        os.path.join(home, GAUGE))
        shutil.copyfile(os.path.join(home, GAUGE), os.path.join(home, "Copie à", GAUGE))
        shutil.copyfile(os.path.join(prefix.unix(INSTALL), "examples", "walkthrough.txt"),
                        os.path.join(home, "Scénario ö.txt"))

        c = Commands(prefix)
        c.run("--version", ["--version"], stdout=r"^panelhost %s\n$" % re.escape(version))

        out = c.run("validate C:\\... --junit relative",
                    ["validate", HOME_WIN + "\\" + GAUGE, "--junit", "Rapports ü\\validé ä.xml"],
                    stdout=r"\n([0-9]+) passed, 0 failed\n$")
        report = os.path.join(home, "Rapports ü", "validé ä.xml")
        passed = re.search(r"([0-9]+) passed, 0 failed", out)
        if os.path.exists(report) and passed:
            cases = ElementTree.parse(report).getroot().iter("testcase")
            c.expect("the JUnit report has a case per check", len(list(cases)) == int(passed.group(1)), report)
        else:
            c.expect("validate writes its JUnit report", os.path.exists(report), report)

        picture = "C:/users/Public/Mes jauges é/Images ü/écran.png"
        os.makedirs(os.path.join(home, "Images ü"))
        c.run("render relative -o forward slashes", ["render", GAUGE, "-o", picture, "--scale", "2"])
        png = os.path.join(home, "Images ü", "écran.png")
        c.expect("render writes its picture", os.path.exists(png) and png_size(png) == (336, 80),
                 png)

        c.run("preview --scale before forward slashes, into a new relative folder",
              ["preview", "--scale", "2", "C:/users/Public/Mes jauges é/" + GAUGE, "Aperçu ö"])
        sheet = os.path.join(home, "Aperçu ö", "contact_sheet.png")
        c.expect("preview makes its folder and the contact sheet", os.path.exists(sheet), sheet)

        c.run("run C:\\... with a relative scenario",
              ["run", HOME_WIN + "\\" + GAUGE, "Scénario ö.txt"],
              stdout=r": [0-9]+ expectations met\n$")
        c.expect("the scenario's pictures in the folder it ran in",
                 os.path.exists(os.path.join(home, "walkthrough_nav.png")))

        c.run("diff relative against forward slashes, a scenario and -o",
              ["diff", GAUGE, "C:/users/Public/Mes jauges é/Copie à/" + GAUGE, "Scénario ö.txt",
               "-o", "Différences ü"])

        c.run("bench .\\relative", ["bench", ".\\" + GAUGE],
              stdout=r"frame +[0-9.]+ ns.*file size [0-9]+ bytes")
        c.run("info forward slashes", ["info", "C:/users/Public/Mes jauges é/" + GAUGE],
              stdout=r'gauge "Mirvo_Pellastro_NAV_GPS"')

        # serve, in a browser, by the browser test, on files of drive C:.
        launcher = os.path.join(root, "panelhost")
        write_launcher(launcher, prefix)
        viewer = prefix.unix("users/Public/Navigateur ü")
        shots = os.path.join(root, "screenshots")
        os.makedirs(shots)
        done = subprocess.run(
            ["/usr/bin/python3", browser_test, launcher, os.path.join(home, GAUGE), other_module,
             crashing_module, viewer, shots],
            cwd=root, env=dict(os.environ, PATH="/usr/bin:/bin"), capture_output=True, text=True,
            timeout=BROWSER_SECONDS)
        if done.returncode != 0:
            harness.failed("serve with the browser test: exit code %d\n%s%s" % (
                done.returncode, done.stdout[-4000:], done.stderr[-4000:]))
        else:
            print("ran  serve with the browser test")

        drives = [d for d in os.listdir(os.path.join(prefix.path, "dosdevices"))
                  if re.fullmatch(r"[a-z]:", d)]
        c.expect("the prefix has no drive but C: after the commands", drives == ["c:"], str(drives))

        if not harness.failures():
            print("the unpacked program did all of it")
    finally:
        if prefix:
            prefix.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    harness.main(main)
