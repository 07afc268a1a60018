"""The release as `make release` writes it, made twice into WORK/first and
WORK/second by the same command, the second time from copies of the panel
host's files dated a day later and in another time zone (UTC, then 14 hours
ahead of it, where the release's moment falls on another day), both at one
SOURCE_DATE_EPOCH:

- both give the same SHA256SUMS, which are the zips' own;
- every entry of both zips carries the same date, the release's moment in
  UTC, in name order, with no folder entries;
- the panel host's zip holds panelhost.exe as built, README.txt for Windows
  users (CRLF, starting with how to begin), the project's licence and the
  notices of the libraries compiled in (CRLF), and the example scenarios;
- the gauge's zip holds what the package holds, as built, the licence and
  its notices among it.

WORK/first stays for the unpacked test.

usage: release_test.py WORK PANELHOST_EXE GAUGE SOUND EXAMPLES -- RELEASE_COMMAND...
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

FIRST_LINE = b"Unzip, open a command prompt here, run `panelhost validate your.gau`.\r\n"
# The release's moment: 2023-11-14 22:13:20 UTC, already the 15th 14 hours
# east of it.
MOMENT = 1700000000
ZONES = ["UTC0", "<+14>-14"]


def release(command, work, out, zone, *extra):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(MOMENT), TZ=zone)
    done = subprocess.run(command + ["--work", os.path.join(work, "cpack"), "--out", out, *extra],
                          capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, "the release command failed (%d):\n%s%s" % (
        done.returncode, done.stdout, done.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sums(folder):
    lines = read(os.path.join(folder, "SHA256SUMS")).decode().split("\n")
    assert lines[-1] == "", "SHA256SUMS does not end with a line end"
    listed = {}
    for line in lines[:-1]:
        digest, name = line.split("  ", 1)
        listed[name] = digest
    return listed


def entries(path):
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        assert names == sorted(names), "%s: entries out of order: %s" % (path, names)
        assert not [n for n in names if n.endswith("/")], "%s: folder entries: %s" % (path, names)
        return {i.filename: (i.date_time, z.read(i)) for i in infos}


def libraries_compiled_in(source):
    """The Debian packages whose headers the panel host's sources include:
    a header found in /usr/include (or stb's folder there), or in the cross
    compiler's folder (/usr/i686-w64-mingw32/include) from a package other
    than the compiler's own run-time, by dpkg."""
    packages = {}
    for root, _, names in os.walk(os.path.join(source, "panelhost")):
        for name in names:
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(root, name), encoding="utf-8") as f:
                for header in re.findall(r"^#include <([^>]+)>", f.read(), re.M):
                    cross = os.path.join("/usr/i686-w64-mingw32/include", header)
                    if os.path.exists(cross):
                        # The cross compiler's own headers, or a library
                        # cross-built for it (zlib), by the package that holds it.
                        owner = subprocess.run(["dpkg", "-S", cross], capture_output=True, text=True)
                        package = owner.stdout.split(":")[0]
                        if owner.returncode == 0 and package != "mingw-w64-i686-dev":
                            packages.setdefault(package, header)
                        continue
                    for folder in ("/usr/include", "/usr/include/stb"):
                        path = os.path.join(folder, header)
                        if os.path.isfile(path):
                            owner = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
                            assert owner.returncode == 0, "%s (included in %s) is in no package" % (path, name)
                            packages.setdefault(owner.stdout.split(":")[0], header)
    return packages


def main():
    split = sys.argv.index("--")
    work, panelhost, gauge, sound, examples = sys.argv[1:split]
    command = sys.argv[split + 1:]
    shutil.rmtree(work, ignore_errors=True)
    first, second = os.path.join(work, "first"), os.path.join(work, "second")
    release(command, work, first, ZONES[0])

    # The same files with other dates, as another build of the same commit
    # would leave them.
    copies = os.path.join(work, "copies")
    shutil.copytree(examples, os.path.join(copies, "examples"))
    shutil.copyfile(panelhost, os.path.join(copies, "panelhost.exe"))
    readme_arg = command[command.index("--readme") + 1]
    shutil.copyfile(readme_arg, os.path.join(copies, "README.txt"))
    later = os.stat(panelhost).st_mtime + 86400
    for root, _, files in os.walk(copies):
        for f in files:
            os.utime(os.path.join(root, f), (later, later))
    release(command, work, second, ZONES[1], "--panelhost", os.path.join(copies, "panelhost.exe"),
            "--readme", os.path.join(copies, "README.txt"),
            "--examples", os.path.join(copies, "examples"))
    shutil.rmtree(copies)

    listed = sums(first)
    assert sums(second) == listed, "two releases differ:\n%s\n%s" % (listed, sums(second))
    zips = sorted(n for n in os.listdir(first) if n.endswith(".zip"))
    assert sorted(listed) == zips, "SHA256SUMS lists %s; the release holds %s" % (sorted(listed), zips)
    for name in zips:
        digest = hashlib.sha256(read(os.path.join(first, name))).hexdigest()
        assert listed[name] == digest, "%s: SHA256SUMS says %s; it is %s" % (name, listed[name], digest)
        assert read(os.path.join(second, name)) == read(os.path.join(first, name)), name

    host_zip = [n for n in zips if n.startswith("panelhost-")]
    assert len(host_zip) == 1 and host_zip[0].endswith("-windows-x86.zip"), zips
    host = entries(os.path.join(first, host_zip[0]))
    gauge_zip = [n for n in zips if n not in host_zip]
    assert len(gauge_zip) == 1, zips
    package = entries(os.path.join(first, gauge_zip[0]))

    dates = {date for date, _ in list(host.values()) + list(package.values())}
    assert dates == {time.gmtime(MOMENT)[:6]}, "the entries' dates %s, not the release's moment in " \
        "UTC, %s" % (sorted(dates), time.gmtime(MOMENT)[:6])

    expected_examples = sorted("examples/" + n for n in os.listdir(examples) if n.endswith(".txt"))
    assert expected_examples, "no example scenarios in " + examples
    assert sorted(host) == sorted(["LICENSE.txt", "README.txt", "THIRD_PARTY_NOTICES.txt", "panelhost.exe"]
                                  + expected_examples), sorted(host)
    assert host["panelhost.exe"][1] == read(panelhost), "panelhost.exe is not the one built"
    for name in expected_examples:
        assert host[name][1] == read(os.path.join(examples, name[len("examples/"):])), name
    readme = host["README.txt"][1]
    assert readme.startswith(FIRST_LINE), readme[:120]
    assert readme.count(b"\n") == readme.count(b"\r\n"), "README.txt has a line end without CR"
    # Every library compiled into panelhost.exe, with its licence's text:
    # each package whose headers its sources include is named ("from
    # PACKAGE"), and the run-times it links statically.
    notices = host["THIRD_PARTY_NOTICES.txt"][1]
    compiled_in = libraries_compiled_in(os.path.dirname(os.path.abspath(examples)))
    assert compiled_in, "no library's headers found in the panel host's sources"
    for library, header in sorted(compiled_in.items()):
        assert b"from " + library.encode() in notices, \
            "THIRD_PARTY_NOTICES.txt does not name %s, whose %s the panel host includes" % (library, header)
    for library, licence in ((b"Boost", b"Boost Software License - Version 1.0"),
                             (b"nlohmann's JSON", b"Permission is hereby granted, free of charge"),
                             (b"stb (", b"released into the public domain"),
                             (b"zlib (", b"Jean-loup Gailly and Mark Adler"),
                             (b"MinGW-w64 run-time", b"Redistributions in binary form must reproduce"),
                             (b"GCC run-time", b"GCC Runtime Library Exception")):
        assert library in notices and licence in notices.split(library, 1)[1], library
    for name, text in (("LICENSE.txt", host["LICENSE.txt"][1]), ("THIRD_PARTY_NOTICES.txt", notices),
                       ("the package's LICENSE.txt", package["LICENSE.txt"][1])):
        assert text.count(b"\n") == text.count(b"\r\n"), name + " has a line end without CR"
    assert host["LICENSE.txt"][1].startswith(b"MIT License\r\n\r\nCopyright (c) 2026 Mirvo Pellastro gauges\r\n")
    assert package["LICENSE.txt"][1] == host["LICENSE.txt"][1], "the two zips' licences differ"

    assert sorted(package) == ["Gauges/Mirvo_Pellastro_NAV_GPS.gau", "INSTALL.txt", "LICENSE.txt",
                               "Sound/Mirvoclick.wav", "THIRD_PARTY_NOTICES.txt",
                               "panel_cfg_snippet.txt"], sorted(package)
    assert package["Gauges/Mirvo_Pellastro_NAV_GPS.gau"][1] == read(gauge), "the package's gauge"
    assert package["Sound/Mirvoclick.wav"][1] == read(sound), "the package's sound"
    shutil.rmtree(second)
    print("release: %s" % ", ".join("%s %d bytes" % (n, os.path.getsize(os.path.join(first, n)))
                                     for n in zips))


if __name__ == "__main__":
    harness.main(main)
