"""A validate cut off from outside leaves no child running: starts validate
on a module whose draw never returns, with no watchdog, waits until the
check's child process has loaded the module, kills the validate process
outright and expects the child to be gone soon after.

usage: children_end_test.py PANELHOST HANGING_MODULE WORK_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402

PROGRAM, HANGING, WORK = sys.argv[1:4]
# Named for this run, so that only its own child is found.
NAME = "orphan_check_%d.gau" % os.getpid()
CHILD = re.compile(r"validate --child lifecycle\.draw .*" + re.escape(NAME))


def children():
    """The check's child processes of this run (as `pgrep -f` finds them)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue  # ended meanwhile
        if CHILD.search(line):
            found.append(int(pid))
    return found


def loaded():
    """Whether a child has mapped the module's file: it is past its start,
    in the job that should end it with its parent."""
    for pid in children():
        try:
            with open("/proc/%d/maps" % pid) as f:
                if NAME in f.read():
                    return True
        except OSError:
            pass
    return False


def kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def main():
    module = os.path.join(WORK, NAME)
    shutil.copyfile(HANGING, module)
    parent = subprocess.Popen([PROGRAM, "--timeout", "0", "validate", "--check", "lifecycle.draw",
                               module], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until("a child process to start", children, 60)
        wait_until("the child to load the module", loaded, 60)
        # The wrapper script execs Wine, which runs the program in the same
        # process: this is validate itself.
        parent.kill()
        parent.wait(30)
        wait_until("the child to end with its parent", lambda: not children(), 10)
        print("the child ended with its parent")
    finally:
        if parent.poll() is None:
            parent.kill()
            parent.wait(30)
        kill(children())
        os.remove(module)


harness.main(main)
