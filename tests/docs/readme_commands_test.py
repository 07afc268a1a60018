"""The README's examples, run as written, leave nothing untracked in the
working tree: what they write goes under build/ (which .gitignore holds).

In a clone of the source tree (WORK/clone, so that the test writes nothing
into the tree under test), whose build/ holds the built panel host and
modules (links to this build's), the test first copies the test simulator
folder as the README says (`cp -r tests/install/sim build/sim`), then runs
each line of the README's shell blocks below its first heading that is a
command (not `make`, not `apt`, not `serve`, which runs until stopped) with
bash from the clone's top, and asks git for untracked files: there must be
none. Each command must also do its job: exit 0, or 1 where the module is
found wanting (doctor's findings), never 2.

usage: readme_commands_test.py SOURCE_DIR BUILD_DIR WORK
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import expect  # noqa: E402

SOURCE, BUILD, WORK = (os.path.abspath(a) for a in sys.argv[1:4])


def commands(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    text = text[text.index("\n## "):]
    lines = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        for line in block.replace("\\\n", " ").splitlines():
            line = line.strip()
            if line and not line.startswith("#") and not re.match(r"(make|apt|sudo)\b", line) \
                    and not re.search(r"\bserve\b", line):
                lines.append(line)
    return lines


def main():
    harness.folder(WORK)
    clone = os.path.join(WORK, "clone")
    if subprocess.run(["git", "-C", SOURCE, "rev-parse", "--git-dir"], capture_output=True).returncode != 0:
        print("the source tree is no git checkout: nothing to compare against")
        return
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", SOURCE, clone], check=True, timeout=120)
    # The clone's working tree is the source's, uncommitted changes to its
    # files included.
    for path in subprocess.run(["git", "-C", SOURCE, "ls-files", "-m"],
                               capture_output=True, text=True, check=True).stdout.splitlines():
        target = os.path.join(clone, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, path), target)
    os.makedirs(os.path.join(clone, "build", "msvc"))
    for name in ("panelhost", "Mirvo_Pellastro_NAV_GPS.gau", "msvc/Mirvo_Pellastro_NAV_GPS.gau", "Sound", "fixtures",
                 "makers"):
        if os.path.exists(os.path.join(BUILD, name)):
            os.symlink(os.path.join(BUILD, name), os.path.join(clone, "build", name))
    shutil.copytree(os.path.join(clone, "tests", "install", "sim"), os.path.join(clone, "build", "sim"))

    ran = commands(os.path.join(clone, "README.md"))
    expect(ran, "no commands found in the README")
    for line in ran:
        r = subprocess.run(["bash", "-c", line], cwd=clone, capture_output=True, text=True, timeout=600,
                           stdin=subprocess.DEVNULL)
        expect(r.returncode in (0, 1), "%s: exit %d\n%s%s" % (line, r.returncode, r.stdout, r.stderr))
    status = subprocess.run(["git", "-C", clone, "status", "--porcelain", "--untracked-files=all"],
                            capture_output=True, text=True, check=True).stdout
    untracked = [line[3:] for line in status.splitlines() if line.startswith("??")]
    expect(untracked == [], "the README's commands left in the working tree: %s" % ", ".join(untracked))
    shutil.rmtree(WORK)


harness.main(main)
