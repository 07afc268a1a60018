"""Writes the release into OUT: the panel host's zip for Windows users
(panelhost-VERSION-windows-x86.zip: panelhost.exe, README.txt, LICENSE.txt,
THIRD_PARTY_NOTICES.txt and the example scenarios), the gauge's own package zip beside it, and SHA256SUMS.

The same inputs give the same bytes: every entry is written in name order,
dated at the release's moment, with fixed permissions. That moment is
SOURCE_DATE_EPOCH when set, the last commit's time otherwise (so each commit
has its own), and the first moment a zip can date when there is no history
either. The gauge's package is made by CPack, which dates each entry by its
file, so its zip is written again in the same way from the entries CPack
packed.

usage: release.py --version V --panelhost EXE --readme TXT --license TXT
                  --notices TXT --examples DIR
                  --cpack CPACK --cpack-config CONFIG --package-name NAME
                  --source-dir DIR --work DIR --out DIR
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# The earliest date a zip entry can hold (1980-01-01, in UTC).
ZIP_EPOCH = 315532800
# What the files written get: read and write as the user's umask allows.
UMASK = os.umask(0o022)
os.umask(UMASK)


def release_moment(source_dir):
    text = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if text:
        return max(int(text), ZIP_EPOCH)
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return max(int(out), ZIP_EPOCH)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return ZIP_EPOCH


def write_zip(path, entries, moment):
    """Writes `entries` ({name: bytes}) as a zip at `path`, atomically."""
    date_time = time.gmtime(moment)[:6]
    folder = os.path.dirname(path)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".release-", suffix=".zip")
    try:
        os.chmod(temporary, 0o666 & ~UMASK)
        with os.fdopen(fd, "wb") as f, zipfile.ZipFile(f, "w") as z:
            for name in sorted(entries):
                info = zipfile.ZipInfo(name, date_time)
                info.create_system = 3
                mode = 0o755 if name.lower().endswith(".exe") else 0o644
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, entries[name], compresslevel=9)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def write_text(path, text):
    folder = os.path.dirname(path)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".release-")
    os.chmod(temporary, 0o666 & ~UMASK)
    with os.fdopen(fd, "w", newline="\n") as f:
        f.write(text)
    os.replace(temporary, path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def gauge_package(args):
    """The gauge's package as CPack makes it, its entries read back (files
    only: unzipping makes their folders)."""
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    made = subprocess.run([args.cpack, "-G", "ZIP", "--config", args.cpack_config, "-B", args.work],
                          capture_output=True, text=True)
    cpack_zip = os.path.join(args.work, args.package_name + ".zip")
    if made.returncode != 0 or not os.path.exists(cpack_zip):
        sys.stderr.write("release: CPack made no %s.zip (%d):\n%s%s" %
                         (args.package_name, made.returncode, made.stdout, made.stderr))
        sys.exit(2)
    with zipfile.ZipFile(cpack_zip) as z:
        entries = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    shutil.rmtree(args.work, ignore_errors=True)
    return entries


def host_package(args):
    entries = {
        "panelhost.exe": read(args.panelhost),
        "README.txt": read(args.readme),
        "LICENSE.txt": read(args.license),
        "THIRD_PARTY_NOTICES.txt": read(args.notices),
    }
    for name in sorted(os.listdir(args.examples)):
        path = os.path.join(args.examples, name)
        if name.endswith(".txt") and os.path.isfile(path):
            entries["examples/" + name] = read(path)
    return entries


def main():
    parser = argparse.ArgumentParser(description="Writes the release's zips and SHA256SUMS.")
    for option in ("version", "panelhost", "readme", "license", "notices", "examples", "cpack", "cpack-config",
                   "package-name", "source-dir", "work", "out"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    moment = release_moment(args.source_dir)
    os.makedirs(args.out, exist_ok=True)
    zips = {
        "panelhost-%s-windows-x86.zip" % args.version: host_package(args),
        args.package_name + ".zip": gauge_package(args),
    }
    sums = ""
    for name in sorted(zips):
        path = os.path.join(args.out, name)
        write_zip(path, zips[name], moment)
        sums += "%s  %s\n" % (hashlib.sha256(read(path)).hexdigest(), name)
    write_text(os.path.join(args.out, "SHA256SUMS"), sums)
    for name in sorted(zips):
        print("release: %s (%d bytes)" % (os.path.join(args.out, name),
                                         os.path.getsize(os.path.join(args.out, name))))
    print("release: %s" % os.path.join(args.out, "SHA256SUMS"))


if __name__ == "__main__":
    main()
