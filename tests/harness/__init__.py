"""The one harness of the tests written in Python.

A test script imports it (the script's folder's parent, tests/, on its
path) and hands its cases to main():

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import harness
    from harness import check, expect

    def case_one(): ...
    harness.main(case_one, case_two)

- check(ok, what) notes a check and goes on; expect(ok, what) ends the case
  there when it does not hold (as a failed `assert` does).
- main() runs each case in turn (a function, or a unittest.TestCase class
  for each of its test methods), prints a line for each check that failed
  and a last line of what held, and exits 0 when every check of every case
  held, 1 when one did not; a case that returns a number other than 0 or
  None exits with it. A failed `assert` or assertEqual ends its case as
  expect() does.
- run(PROGRAM, *words) runs panelhost (a script that runs it under Wine) or
  any program, and returns its exit code and output; folder(PATH) is a
  fresh, empty folder; wait_until(what, predicate) waits on a condition,
  never for a fixed while; png_size() reads a PNG's size.
- harness.server.Server runs `panelhost serve` and talks to it.
"""
import functools
import os
import shutil
import struct
import subprocess
import sys
import time
import traceback
import unittest


class Failed(AssertionError):
    """A check that ends its case: what did not hold."""


_checks = {"held": 0, "failed": []}


def check(ok, what):
    """Notes whether `what` held, and goes on; returns `ok`."""
    if ok:
        _checks["held"] += 1
    else:
        _checks["failed"].append(what)
        print("FAIL", what, flush=True)
    return bool(ok)


def failed(what):
    """Notes that `what` did not hold, and goes on."""
    check(False, what)


def expect(ok, what):
    """Ends the case when `what` does not hold."""
    if not ok:
        raise Failed(what)
    _checks["held"] += 1


def failures():
    """What failed so far, one line each."""
    return list(_checks["failed"])


def _cases(cases):
    """(name, function) for each case; a unittest.TestCase class stands for
    each of its test_ methods, run with its setUp and tearDown."""
    for case in cases:
        if isinstance(case, type) and issubclass(case, unittest.TestCase):
            for name in unittest.TestLoader().getTestCaseNames(case):
                yield name, functools.partial(_test_method, case, name)
        else:
            yield getattr(case, "__name__", "the test"), case


def _test_method(case, name):
    test = case(name)
    test.setUp()
    try:
        getattr(test, name)()
    finally:
        test.tearDown()


def main(*cases):
    """Runs each case, reports, and ends the process with the verdict: 0
    when every check of every case held, 1 when one did not, or the number
    a case returned. With no case, it gives the verdict of the checks the
    script made before."""
    code, ended, ran = 0, [], 0
    for name, case in _cases(cases):
        ran += 1
        try:
            returned = case()
        except AssertionError as e:
            what = str(e) or traceback.format_exc(limit=2).strip()
            _checks["failed"].append(what)
            ended.append(name)
            print("FAIL %s: %s" % (name, what), flush=True)
            returned = None
        if returned not in (None, 0) and not code:
            code = int(returned)
    held, failed_ = _checks["held"], _checks["failed"]
    cases_said = "%d of %d cases held (ended: %s); " % (ran - len(ended), ran, ", ".join(ended)) \
        if ended else "%d cases held; " % ran if ran else ""
    print("%s%d checks held, %d failed" % (cases_said, held, len(failed_)), flush=True)
    sys.exit(code or (1 if failed_ else 0))


class Run:
    """What a program did: its exit code and its output (text unless asked
    for bytes); unpacks as (code, out, err)."""

    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    # The names subprocess gives them.
    returncode = property(lambda self: self.code)
    stdout = property(lambda self: self.out)
    stderr = property(lambda self: self.err)

    def __iter__(self):
        return iter((self.code, self.out, self.err))

    def __getitem__(self, i):
        return (self.code, self.out, self.err)[i]


def run(program, *words, timeout=170, text=True, lf_only=False, **popen):
    """Runs `program` with `words` and returns its Run. `text` decodes its
    output as UTF-8 (False: bytes as written); `lf_only` fails the case when
    a line of it ends in CR LF. Other keywords go to subprocess.run."""
    r = subprocess.run([program, *words], capture_output=True, timeout=timeout, **popen)
    if lf_only:
        for stream in (r.stdout, r.stderr):
            expect(b"\r" not in stream, "a CR in the output of %s %s: %r"
                   % (os.path.basename(program), " ".join(words), stream))
    if text:
        return Run(r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8"))
    return Run(r.returncode, r.stdout, r.stderr)


def folder(path):
    """`path` as a fresh, empty folder (what a run before left there gone)."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# How often wait_until looks again: the one pause of the tests, between two
# looks at a condition, never a wait in place of one.
_LOOK_AGAIN_SECONDS = 0.05


def wait_until(what, predicate, seconds=60):
    """Waits until `predicate()` gives a true value and returns it; fails
    the case, naming `what`, when it has not after `seconds`, a bound
    generous enough for a machine loaded twice over."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            _checks["held"] += 1
            return value
        if time.monotonic() > deadline:
            raise Failed("timed out after %g s waiting for %s" % (seconds, what))
        time.sleep(_LOOK_AGAIN_SECONDS)


def png_size(png):
    """The (width, height) of a PNG, given as its path or its bytes."""
    if isinstance(png, (str, os.PathLike)):
        with open(png, "rb") as f:
            head = f.read(24)
    else:
        head = bytes(png[:24])
    expect(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is a PNG" % (png if isinstance(png, str) else "the data"))
    return struct.unpack(">II", head[16:24])
