"""examples/ci/workflow.yml's own steps, run as a hosted runner runs them,
against a release made here and served on the loopback address.

The test makes the release with the command `make release` runs, serves
its folder over HTTP on 127.0.0.1, and lays out a gauge author's
repository: examples/ci/check_gauge.sh, a Makefile whose MyGauge.gau is our
gauge, and tests/MyGauge.golden, our golden file. Then, as the runner: the
job's env (RELEASE set to the served folder, the one value a user sets),
each `run:` step as its own script under `bash --noprofile --norc -eo
pipefail` in the repository, with GITHUB_ENV's lines passed to the steps
after it; a step runs when those before it passed, or when its `if:` is
always(); `uses:` steps are the runner's (the checkout is the laid-out
repository; the artifact's path must be there). Every step must pass, the
script's last line say both held, and the report be written.

Then the same with the served zip not the one SHA256SUMS names: the check
step must fail, the zip not unpacked, and the report still kept for.

Nothing is installed: apt-get and sudo are stood in for by programs that
fail, so a package the machine lacks fails the test instead.

usage: workflow_test.py WORKFLOW SCRIPT GAUGE GOLDEN WORK -- RELEASE_COMMAND...
"""
import functools
import http.server
import os
import shutil
import subprocess
import sys
import threading

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import expect  # noqa: E402

split = sys.argv.index("--")
WORKFLOW, SCRIPT, GAUGE, GOLDEN, WORK = sys.argv[1:split]
RELEASE_COMMAND = sys.argv[split + 1:]
SECONDS = 600  # generous: a fresh Wine prefix on a loaded machine


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def repository(root):
    os.makedirs(os.path.join(root, "examples", "ci"))
    shutil.copyfile(SCRIPT, os.path.join(root, "examples", "ci", "check_gauge.sh"))
    os.makedirs(os.path.join(root, "tests"))
    shutil.copyfile(GOLDEN, os.path.join(root, "tests", "MyGauge.golden"))
    with open(os.path.join(root, "Makefile"), "w", newline="\n") as f:
        f.write("MyGauge.gau:\n\tcp '%s' $@\n" % GAUGE)
    # The golden file names its scenarios relative to itself: they go where
    # it looks for them.
    with open(GOLDEN, encoding="utf-8") as f:
        for line in f:
            if line.startswith("scenario "):
                name = line[len("scenario "):].strip()
                source = os.path.normpath(os.path.join(os.path.dirname(GOLDEN), name))
                target = os.path.normpath(os.path.join(root, "tests", name))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(source, target)


def run_job(job, repo, release_url, env):
    """Runs the job's steps as the runner would; returns each step's
    (name, exit code, stdout, stderr), None for a step not run."""
    github_env = os.path.join(WORK, "github_env")
    open(github_env, "w").close()
    job_env = dict(job.get("env") or {})
    job_env["RELEASE"] = release_url
    results, failed = [], False
    for number, step in enumerate(job["steps"]):
        name = step.get("name") or step.get("uses") or "step %d" % number
        condition = str(step.get("if", "success()")).strip()
        if condition.startswith("${{"):
            condition = condition[3:-2].strip()
        expect(condition in ("success()", "always()"), "%s: an if: the test does not read: %s" % (name, condition))
        if failed and condition != "always()":
            results.append((name, None, "", ""))
            continue
        if "uses" in step:
            uses = step["uses"]
            if uses.startswith("actions/upload-artifact"):
                path = os.path.join(repo, step["with"]["path"])
                results.append((name, 0 if os.path.exists(path) else 1, "", path + " is not there"))
            else:
                expect(uses.startswith("actions/checkout"), "%s: a step the test cannot stand in for" % uses)
                results.append((name, 0, "", ""))
            failed = failed or results[-1][1] != 0
            continue
        step_env = dict(env, **{k: str(v) for k, v in job_env.items()}, GITHUB_ENV=github_env,
                        GITHUB_WORKSPACE=repo, CI="true")
        with open(github_env, encoding="utf-8") as f:
            for line in f.read().splitlines():
                key, _, value = line.partition("=")
                step_env[key] = value
        step_env.update({k: str(v) for k, v in (step.get("env") or {}).items()})
        script = os.path.join(WORK, "step%d.sh" % number)
        with open(script, "w", newline="\n") as f:
            f.write(step["run"])
        r = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", script], cwd=repo, env=step_env,
                           capture_output=True, text=True, timeout=SECONDS, stdin=subprocess.DEVNULL)
        results.append((name, r.returncode, r.stdout, r.stderr))
        failed = failed or r.returncode != 0
    return results


def show(results):
    return "".join("--- %s: %s\n%s%s" % (n, "not run" if c is None else "exit %d" % c, o, e)
                   for n, c, o, e in results)


def main():
    harness.folder(WORK)
    release = os.path.join(WORK, "release")
    made = subprocess.run(RELEASE_COMMAND + ["--work", os.path.join(WORK, "cpack"), "--out", release],
                          capture_output=True, text=True, timeout=SECONDS)
    expect(made.returncode == 0, "the release: %s%s" % (made.stdout, made.stderr))

    with open(WORKFLOW, encoding="utf-8") as f:
        jobs = yaml.safe_load(f)["jobs"]
    expect(len(jobs) == 1, "one job, not %d" % len(jobs))
    job = next(iter(jobs.values()))
    zip_name = job["env"]["PANELHOST_ZIP"]
    expect(os.path.isfile(os.path.join(release, zip_name)),
           "the workflow's PANELHOST_ZIP %s is not what the release makes: %s" % (zip_name, os.listdir(release)))

    # Nothing is installed here: a package missing fails the step instead.
    stubs = os.path.join(WORK, "stubs")
    os.makedirs(stubs)
    for tool in ("apt-get", "sudo"):
        with open(os.path.join(stubs, tool), "w", newline="\n") as f:
            f.write("#!/bin/sh\necho \"the test installs nothing: %s $*\" >&2\nexit 100\n" % tool)
        os.chmod(os.path.join(stubs, tool), 0o755)
    temp = os.path.join(WORK, "tmp")
    os.makedirs(temp)
    env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], TMPDIR=temp)
    for name in ("PANELHOST", "PANELHOST_SHA256", "GITHUB_ENV"):
        env.pop(name, None)

    server = serve(release)
    url = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        repo = os.path.join(WORK, "held", "repo")
        repository(repo)
        results = run_job(job, repo, url, env)
        expect(all(code == 0 for _, code, _, _ in results), "a step failed:\n" + show(results))
        last = results[-2][3]
        expect(last.endswith("check_gauge: validate: held; check: held\n"), "the check's verdict:\n" + show(results))
        expect(os.path.getsize(os.path.join(repo, "reports", "validate.xml")) > 0, "no report")

        # The zip served is not the one SHA256SUMS names: refused, unpacked
        # nowhere, and the report step still runs (and finds none).
        zip_path = os.path.join(release, zip_name)
        with open(zip_path, "ab") as f:
            f.write(b"\0")
        repo = os.path.join(WORK, "tampered", "repo")
        repository(repo)
        results = run_job(job, repo, url, env)
        codes = [code for _, code, _, _ in results]
        expect(codes[:3] == [0, 0, 0] and codes[3] == 2 and codes[4] == 1, "steps' exits %s:\n%s" % (codes, show(results)))
        expect("its SHA-256 is" in results[3][3] and "not unpacked" in results[3][3], "the refusal:\n" + show(results))
    finally:
        server.shutdown()
    # The script's own folder is gone; Wine's server keeps its socket's
    # folder (wine-XXXXXX) in TMPDIR for every Wine run of the user: Wine's.
    left = [n for n in os.listdir(temp) if not n.startswith("wine-")]
    expect(left == [], "left in TMPDIR: %s" % left)
    # Passed: nothing of it stays in the build tree.
    shutil.rmtree(WORK)


harness.main(main)
