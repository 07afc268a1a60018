"""validate --junit: the report parses as XML (Python's own parser reads it
back), holds one test case per check validate ran, by name, each failed
check with its text, and carries the module's path however it is spelled.

usage: junit_test.py PANELHOST HANGING_MODULE WORK_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

PANELHOST, HANGING, WORK = sys.argv[1:4]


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
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(cases)} test cases, {len(failures)} failed, read back by an XML parser")
    return 0


if __name__ == "__main__":
    sys.exit(main())
