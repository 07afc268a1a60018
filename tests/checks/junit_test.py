"""validate --junit: the report parses as XML (Python's own parser reads it
back), holds one test case per check validate ran, by name, each failed
check with its text, and carries the module's path however it is spelled,
and a failure's text however it is spelled (quotes and backslashes: a click
gauge header whose name is empty is reported with the name in quotes). A file
validate cannot check as a gauge module gets a report all the same, in
place of the one there before: the reason once, as the failing case
"module", and each check that needs what the file lacks skipped; the text
and --json say the same.

usage: junit_test.py PANELHOST HANGING_MODULE WORK_DIR EMPTY_NAME_MODULE NO_GAUGE_LIBRARY
                     NOT_A_MODULE
"""
import json
import os
import re
import shutil
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import failed  # noqa: E402

PANELHOST, HANGING, WORK, EMPTY_NAME, NO_GAUGE, NOT_A_MODULE = sys.argv[1:7]


def quoted_failure():
    """The failure of records.header on a module whose gauge name is empty,
    as validate printed it, quotes and all."""
    report = os.path.join(WORK, "quoted.xml")
    run = harness.run(PANELHOST, "validate", "--check", "records.header", "--junit", report,
                      EMPTY_NAME)
    printed = re.search(r"^FAIL  records\.header +(.*)$", run.stdout, re.M)
    if run.returncode != 1 or not printed or '"' not in printed.group(1):
        return [f"validate on {EMPTY_NAME} exited {run.returncode}: {run.stdout!r}"]
    cases = list(ElementTree.parse(report).getroot().iter("testcase"))
    failure = cases[0].find("failure") if len(cases) == 1 else None
    if failure is None or failure.get("message") != printed.group(1):
        return [f"quoted failure read back as {None if failure is None else failure.get('message')!r},"
                f" validate printed {printed.group(1)!r}"]
    return []


def hanging_module():
    # A folder whose name XML must escape.
    folder = os.path.join(WORK, "junit & 'quoted'")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(folder)
    module = os.path.join(folder, "hang.gau")
    shutil.copy(HANGING, module)
    report = os.path.join(WORK, "report.xml")
    listed = harness.run(PANELHOST, "validate", "--list", timeout=60)
    names = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]
    run = harness.run(PANELHOST, "--timeout", "500", "validate", "--junit", report, module)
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
    print(f"{len(cases)} test cases, {len(failures)} failed, read back by an XML parser")
    return problems


def unusable_modules():
    """Each file over a report from a passing run: (file, exit code, the
    reason's words, whether the file's own checks run)."""
    listed = harness.run(PANELHOST, "validate", "--list", timeout=60)
    names = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]
    missing = os.path.join(WORK, "nothing_here.gau")
    cases = [(NO_GAUGE, 1, "does not export Linkage; not a gauge module", True),
             (NOT_A_MODULE, 1, "not a Windows module", False),
             (missing, 2, "cannot open the file", False)]
    problems = []
    for module, code, words, file_checks_run in cases:
        report = os.path.join(WORK, "unusable.xml")
        with open(report, "w") as f:
            f.write('<testsuites tests="1" failures="0"><testsuite><testcase name="x"/>'
                    '</testsuite></testsuites>\n')
        said = f"{os.path.basename(module)}:"
        text = harness.run(PANELHOST, "validate", "--junit", report, module, text=False)
        as_json = harness.run(PANELHOST, "validate", "--json", module, text=False)
        out = text.stdout.decode()
        if text.returncode != code or as_json.returncode != code:
            problems.append(f"{said} exit codes {text.returncode} and {as_json.returncode} (--json), "
                            f"expected {code}")
        reason = re.search(r"^FAIL  module +(.*)$", out, re.M)
        if not reason or words not in reason.group(1) or out.count(words) != 1:
            problems.append(f"{said} the reason is not said once as the module's line:\n{out}")
        reason = reason.group(1) if reason else ""
        root = ElementTree.parse(report).getroot()
        got = {c.get("name"): c for c in root.iter("testcase")}
        module_case = got.get("module")
        failure = None if module_case is None else module_case.find("failure")
        if failure is None or failure.get("message") != reason:
            problems.append(f"{said} the report's case 'module' does not fail with {reason!r}")
        skipped = {n for n, c in got.items() if c.find("skipped") is not None}
        ran = {n for n in names if n not in skipped}
        want_ran = {n for n in names if file_checks_run and n.startswith("binary.")}
        if set(got) != set(names) | {"module"} or ran != want_ran:
            problems.append(f"{said} cases {sorted(got)}, run {sorted(ran)}, expected {sorted(want_ran)}")
        if root.get("skipped") != str(len(skipped)) or root.get("tests") != str(len(got)):
            problems.append(f"{said} counts tests={root.get('tests')} skipped={root.get('skipped')}")
        shown = {m.group(1) for m in re.finditer(r"^skip  (\S+) +not run: ", out, re.M)}
        if shown != skipped:
            problems.append(f"{said} the text skips {sorted(shown)}, the report {sorted(skipped)}")
        try:
            j = json.loads(as_json.stdout.decode())
            outcomes = {c["name"]: c["outcome"] for c in j["checks"]}
        except (ValueError, KeyError, TypeError):
            problems.append(f"{said} --json is not the report: {as_json.stdout!r}")
            continue
        if outcomes.get("module") != "fail" or {n for n, o in outcomes.items() if o == "not run"} != skipped:
            problems.append(f"{said} --json's outcomes {outcomes}")
        if j.get("not_run") != len(skipped):
            problems.append(f"{said} --json's not_run is {j.get('not_run')}")
    left = [n for n in os.listdir(WORK) if n.endswith(".panelhost-tmp")]
    if left:
        problems.append(f"partly written reports left behind: {left}")
    print(f"{len(cases)} unusable files, each reported once with its checks skipped")
    return problems


def main():
    for problem in hanging_module() + quoted_failure() + unusable_modules():
        failed(problem)


if __name__ == "__main__":
    harness.main(main)
