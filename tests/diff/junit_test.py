"""validate --junit: the report parses as XML (Python's own parser reads it
back), holds one test case per check validate ran, by name, each failed
check with its text, and carries the module's path however it is spelled,
and a failure's text however it is spelled (quotes and backslashes: a click
that plays the wrong file is reported with its name in quotes).

usage: junit_test.py PANELHOST HANGING_MODULE WORK_DIR SOUND_NAME_MODULE
"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

PANELHOST, HANGING, WORK, SOUND_NAME = sys.argv[1:5]


def quoted_failure():
    """The failure of lifecycle.click on a module playing another file, as
    validate printed it, quotes and backslashes and all."""
    report = os.path.join(WORK, "quoted.xml")
    run = subprocess.run([PANELHOST, "validate", "--check", "lifecycle.click", "--junit", report,
                          SOUND_NAME], capture_output=True, text=True, timeout=170)
    printed = re.search(r"^FAIL  lifecycle\.click +(.*)$", run.stdout, re.M)
    if run.returncode != 1 or not printed or '"' not in printed.group(1):
        return [f"validate on {SOUND_NAME} exited {run.returncode}: {run.stdout!r}"]
    cases = list(ElementTree.parse(report).getroot().iter("testcase"))
    failure = cases[0].find("failure") if len(cases) == 1 else None
    if failure is None or failure.get("message") != printed.group(1):
        return [f"quoted failure read back as {None if failure is None else failure.get('message')!r},"
                f" validate printed {printed.group(1)!r}"]
    return []


def main():
    # A folder whose name XML must escape.
    folder = os.path.join(WORK, "junit & 'quoted'")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(folder)
    module = os.path.join(folder, "hang.gau")
    shutil.copy(HANGING, module)
    report = os.path.join(WORK, "report.xml")
    listed = subprocess.run([PANELHOST, "validate", "--list"], capture_output=True, text=True,
                            timeout=60)
    names = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]
    run = subprocess.run([PANELHOST, "--timeout", "500", "validate", "--junit", report, module],
                         capture_output=True, text=True, timeout=170)
    problems = []
    if run.returncode != 1:
        problems.append(f"validate exited {run.returncode}, expected 1: {run.stderr}")
    summary = re.search(r"^(\d+) passed, (\d+) failed$", run.stdout, re.M)
    failed_lines = {m.group(1): m.group(2) for m in re.finditer(r"^FAIL  (\S+) +(.*)$", run.stdout, re.M)}
    root = ElementTree.parse(report).getroot()
    cases = list(root.iter("testcase"))
    got = [c.get("name") for c in cases]
    if got != names:
        problems.append(f"test cases {got}, expected the checks {names}")
    suites = list(root.iter("testsuite"))
    if len(suites) != 1 or suites[0].get("name") != "validate " + module:
        problems.append(f"suite named {[s.get('name') for s in suites]}")
    failures = {c.get("name"): c.find("failure") for c in cases if c.find("failure") is not None}
    if set(failures) != set(failed_lines):
        problems.append(f"failed cases {sorted(failures)}, validate printed {sorted(failed_lines)}")
    for name, failure in failures.items():
        if failure.get("message") != failed_lines.get(name) or failed_lines.get(name, "") not in (failure.text or ""):
            problems.append(f"{name}: failure {failure.get('message')!r} / {failure.text!r}, "
                            f"validate printed {failed_lines.get(name)!r}")
    draw = failures.get("lifecycle.draw")
    if draw is None or draw.get("message") != module + ": gauge_draw did not return within 500 ms":
        problems.append(f"lifecycle.draw's failure: {None if draw is None else draw.get('message')!r}")
    if not summary or root.get("tests") != str(len(names)) or root.get("failures") != summary.group(2):
        problems.append(f"counts tests={root.get('tests')} failures={root.get('failures')}; "
                        f"validate: {summary.group(0) if summary else run.stdout}")
    problems += quoted_failure()
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(cases)} test cases, {len(failures)} failed, read back by an XML parser")
    return 0


if __name__ == "__main__":
    sys.exit(main())
