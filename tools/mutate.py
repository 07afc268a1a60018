#!/usr/bin/env python3
"""Puts one-line faults into the host's judging code, one at a time, and
shows which tests catch each: for every mutation of the list, the source is
changed, built, CTest run, and the source restored. Prints a table, mutation
-> the tests that failed (or SURVIVED), and exits 1 if any mutation survived,
2 if it could not do its job (a mutation that does not build or whose text
is not in its file once, the unchanged tree not building or failing the
tests it runs). A mutation whose text is not in its file exactly once (the
code it aims at has changed since it was written) is not run: it is named
in the table as NOT FOUND (its text not found, or found N times), and the
others run.
Not part of `make test`.

  tools/mutate.py [--list FILE] [--only NAME]... [--filter REGEX] [--jobs J]
                  [--work DIR] [--keep-going]

  --list FILE    the mutations (default tools/mutations.txt; format below)
  --only NAME    run only the named mutation (may be given more than once)
  --filter RE    CTest's -R for every mutation, in place of each one's own
  --jobs J       build and CTest parallel level (default $JOBS, else 4)
  --work DIR     where the private copy of the tree and its build live
                 (default build/mutate)

The tree is never changed: the tracked files (and new ones not ignored)
are copied into WORK/src, the mutation is made there, built in WORK/build
without the clang-cl build of the module, and undone before the next, also
when the run is interrupted. Each mutation's CTest output is kept in
WORK/logs/NAME.log.

The list: blocks separated by blank lines, '#' lines are comments.

  name:  binary.imports-one-more
  file:  panelhost/checks/binary.cpp
  from:  if (!extra.empty()) return fail(
  to:    if (extra.size() > 1) return fail(
  tests: ^cli\\.validate_broken_            (optional: CTest -R for this one)

`from` must occur exactly once in `file` (else the mutation is reported as
not found, and the list needs mending there). Values are taken as written after
the colon and one run of blanks; `\\n` in them stands for a line end.
"""
import argparse
import filecmp
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


class Failure(Exception):
    """The tool could not do its job: exit code 2."""


def parse_list(path):
    mutations, block = [], {}
    keys = ("name", "file", "from", "to", "tests")

    def close(line_no):
        if not block:
            return
        missing = [k for k in ("name", "file", "from", "to") if k not in block]
        if missing:
            raise Failure(f"{path}:{line_no}: mutation {block.get('name', '?')} has no "
                          + ", ".join(missing))
        if any(m["name"] == block["name"] for m in mutations):
            raise Failure(f"{path}:{line_no}: two mutations named {block['name']}")
        mutations.append(dict(block))
        block.clear()

    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for n, line in enumerate(lines, 1):
        if line.startswith("#"):
            continue
        if not line.strip():
            close(n)
            continue
        m = re.match(r"^(\w+):\s?\s*(.*)$", line)
        if not m or m.group(1) not in keys:
            raise Failure(f"{path}:{n}: expected one of {', '.join(k + ':' for k in keys)}")
        if m.group(1) in block:
            raise Failure(f"{path}:{n}: {m.group(1)} given twice")
        value = m.group(2).replace("\\n", "\n")
        block[m.group(1)] = value
    close(len(lines))
    return mutations


def tree_files():
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         cwd=ROOT, capture_output=True, check=True).stdout
    return [p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(ROOT, p))]


def sync_copy(src):
    """Brings WORK/src to the tree's files, copying only what differs, so
    the private build stays incremental from one run to the next."""
    wanted = set(tree_files())
    for rel in wanted:
        a, b = os.path.join(ROOT, rel), os.path.join(src, rel)
        if not os.path.exists(b) or not filecmp.cmp(a, b, shallow=False):
            os.makedirs(os.path.dirname(b), exist_ok=True)
            shutil.copy2(a, b)
    for dirpath, _, names in os.walk(src):
        for name in names:
            rel = os.path.relpath(os.path.join(dirpath, name), src)
            if rel not in wanted:
                os.remove(os.path.join(dirpath, name))


def write_atomically(path, text):
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".mutate-")
    with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    shutil.copymode(path, tmp)
    os.replace(tmp, path)


class NotFound(Failure):
    """A mutation's text is not in its file exactly once."""


class Mutant:
    """One mutation applied to the copy; undone on leaving, however left."""

    def __init__(self, src, mutation):
        self.path = os.path.join(src, mutation["file"])
        self.mutation = mutation
        self.original = None

    def text(self):
        """The file as it is, once the mutation's text is known to be in it
        exactly once."""
        if not os.path.isfile(self.path):
            raise NotFound(f"no file {self.mutation['file']}")
        with open(self.path, encoding="utf-8", newline="") as f:
            text = f.read()
        count = text.count(self.mutation["from"])
        if count == 0:
            raise NotFound(f"text not found in {self.mutation['file']}")
        if count != 1:
            raise NotFound(f"text found {count} times in {self.mutation['file']}, not once")
        return text

    def __enter__(self):
        text = self.text()
        self.original = text
        write_atomically(self.path, text.replace(self.mutation["from"], self.mutation["to"]))
        return self

    def restore(self):
        if self.original is not None:
            write_atomically(self.path, self.original)
            self.original = None

    def __exit__(self, *exc):
        self.restore()


def run(cmd, log):
    """Runs `cmd` in a process group of its own, output to `log`; on any
    exception (an interrupt among them) ends that group, then re-raises."""
    with open(log, "a", encoding="utf-8") as out:
        out.write("$ " + " ".join(cmd) + "\n")
        out.flush()
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            return p.wait()
        except BaseException:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(p.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    p.wait(timeout=10)
                    break
                except subprocess.TimeoutExpired:
                    pass
            raise


def configure(src, build, log):
    if os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        return
    rc = run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
              "-DGAUGE_MSVC_BUILD=OFF"], log)
    if rc:
        raise Failure(f"configuring the private build failed; see {log}")


def build_tree(build, jobs, log):
    return run(["cmake", "--build", build, "-j", str(jobs)], log) == 0


def listed(build, regex):
    """CTest's numbers of the tests `regex` selects (every test for "")."""
    cmd = ["ctest", "--test-dir", build, "-N"] + (["-R", regex] if regex else [])
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return {int(n) for n in re.findall(r"^\s*Test\s+#(\d+):", out, re.M)}


def ctest(build, jobs, log, regex="", numbers=None):
    """The names of the tests that failed, and how many ran: those `regex`
    selects, or those numbered `numbers`."""
    failed_log = os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")
    if os.path.exists(failed_log):
        os.remove(failed_log)
    cmd = ["ctest", "--test-dir", build, "-j", str(jobs), "--output-on-failure"]
    if numbers is not None:
        cmd += ["-I", "0,0,0," + ",".join(str(n) for n in sorted(numbers))]
    elif regex:
        cmd += ["-R", regex]
    run(cmd, log)
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    ran = re.findall(r"tests passed, \d+ tests failed out of (\d+)", text)
    failed = []
    if os.path.exists(failed_log):
        with open(failed_log, encoding="utf-8") as f:
            # "N:NAME", a parameterised test's NAME followed by "  # GetParam() = ...".
            failed = [line.split(":", 1)[1].split("  # ", 1)[0].strip() for line in f if ":" in line]
    return failed, int(ran[-1]) if ran else 0


def main():
    ap = argparse.ArgumentParser(add_help=True, description=__doc__.split("\n")[0])
    ap.add_argument("--list", default=os.path.join(ROOT, "tools", "mutations.txt"))
    ap.add_argument("--only", action="append", default=[])
    ap.add_argument("--filter")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("JOBS", "4")))
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "mutate"))
    args = ap.parse_args()
    if args.jobs < 1:
        raise Failure("--jobs takes a whole number from 1")

    mutations = parse_list(args.list)
    unknown = [n for n in args.only if n not in {m["name"] for m in mutations}]
    if unknown:
        raise Failure("no mutation named " + ", ".join(unknown))
    if args.only:
        mutations = [m for m in mutations if m["name"] in args.only]

    work = os.path.abspath(args.work)
    src, build, logs = (os.path.join(work, d) for d in ("src", "build", "logs"))
    os.makedirs(logs, exist_ok=True)

    # Every mutation's text is looked for before anything is built; those
    # not found are reported, and the others run.
    sync_copy(src)
    order = [m["name"] for m in mutations]
    rows, not_found, found = [], [], []
    for m in mutations:
        try:
            Mutant(src, m).text()
            found.append(m)
        except NotFound as e:
            rows.append((m["name"], f"NOT FOUND ({e})", None))
            not_found.append(m["name"])
            print(f"{m['name']}: NOT FOUND, {e}: {m['from']!r}", flush=True)
    mutations = found
    if not mutations:
        return report(rows, order, not_found)

    # SIGTERM and SIGHUP end the run as Ctrl-C does, through the restores.
    def interrupted(signum, _frame):
        raise KeyboardInterrupt(f"signal {signum}")

    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, interrupted)

    base_log = os.path.join(logs, "unchanged.log")
    open(base_log, "w").close()
    configure(src, build, base_log)
    if not build_tree(build, args.jobs, base_log):
        raise Failure(f"the unchanged tree does not build; see {base_log}")
    # The unchanged tree passes every test any mutation runs.
    numbers = set()
    for regex in {args.filter or m.get("tests") or "" for m in mutations}:
        selected = listed(build, regex)
        if not selected:
            raise Failure(f"no test matches {regex!r}")
        numbers |= selected
    failed, ran = ctest(build, args.jobs, base_log, numbers=numbers) if mutations else ([], 1)
    if failed or not ran:
        raise Failure(f"the unchanged tree {'fails ' + ', '.join(failed) if failed else 'runs no test'};"
                      f" see {base_log}")

    for m in mutations:
        log = os.path.join(logs, m["name"] + ".log")
        open(log, "w").close()
        regex = args.filter or m.get("tests") or ""
        started = time.monotonic()
        with Mutant(src, m):
            if not build_tree(build, args.jobs, log):
                rows.append((m["name"], "did not build", None))
                print(f"{m['name']}: did not build", flush=True)
                continue
            failed, ran = ctest(build, args.jobs, log, regex)
        took = time.monotonic() - started
        rows.append((m["name"], ", ".join(failed) if failed else "SURVIVED", ran))
        print(f"{m['name']}: {rows[-1][1]} ({ran} tests, {took:.0f} s)", flush=True)
    # The build left as the tree is, for the next run.
    build_tree(build, args.jobs, base_log)

    return report(rows, order, not_found)


def report(rows, order, not_found):
    """The table, in the list's order, and the exit code."""
    rows.sort(key=lambda r: order.index(r[0]))
    width = max(len(r[0]) for r in rows) if rows else 0
    print()
    print(f"{'mutation'.ljust(width)}  caught by")
    for name, caught, _ in rows:
        print(f"{name.ljust(width)}  {caught}")
    survived = [r[0] for r in rows if r[1] == "SURVIVED"]
    unbuilt = [r[0] for r in rows if r[1] == "did not build"]
    print()
    print(f"{len(rows)} mutations, {len(survived)} survived"
          + (f", {len(unbuilt)} did not build" if unbuilt else "")
          + (f", {len(not_found)} not found in the source" if not_found else ""))
    if unbuilt or not_found:
        return 2  # a mutation that does not build or is not found tests nothing: mend the list
    return 1 if survived else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"mutate: {e}", file=sys.stderr)
        sys.exit(2)
    except KeyboardInterrupt:
        print("mutate: interrupted; the copy's sources are restored", file=sys.stderr)
        sys.exit(2)
