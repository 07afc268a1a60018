"""Starts and stops `panelhost serve` for the tests, and talks to it."""

import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

from harness import Failed, wait_until


class Server:
    """A running `panelhost serve MODULE --port 0` (or the port given);
    with `panel`, `panelhost serve --panel PANEL_CFG --port 0` (MODULE
    None); stop() ends it."""

    def __init__(self, panelhost, module, *extra, startup_seconds=90, port=0, panel=None):
        served = ["--panel", panel] if panel else [module]
        self.proc = subprocess.Popen(
            [panelhost, "serve", *served, "--port", str(port), *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.errors = []
        first = threading.Event()

        # Read as bytes: text mode would take a line's CR LF for LF.
        def read(stream, into, signal_first):
            for line in stream:
                into.append(line.decode("utf-8", "replace").rstrip("\n"))
                if signal_first:
                    first.set()
            first.set()

        threading.Thread(target=read, args=(self.proc.stdout, self.lines, True), daemon=True).start()
        threading.Thread(target=read, args=(self.proc.stderr, self.errors, False), daemon=True).start()
        if not first.wait(startup_seconds) or not self.lines:
            self.stop()
            raise RuntimeError("serve printed no address; stderr: %s" % self.errors)
        m = re.fullmatch(r"serving http://127\.0\.0\.1:(\d+)/", self.lines[0])
        if not m:
            self.stop()
            raise RuntimeError("serve's first line is not its address: %r" % self.lines[0])
        self.port = int(m.group(1))
        self.url = "http://127.0.0.1:%d/" % self.port

    def stop(self):
        # The program itself is the process started (the wrapper scripts exec
        # into Wine, and Wine into it); Wine's own server and services are
        # shared with other tests and are left alone.
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)

    def running(self):
        return self.proc.poll() is None

    def request(self, method, path, body=None, headers=None, raw=None):
        """Returns (status, headers, body bytes)."""
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
        req = urllib.request.Request(self.url.rstrip("/") + path, data=data, method=method)
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        if data is not None and "Content-Type" not in (headers or {}):
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def json(self, method, path, body=None, **kw):
        status, _, data = self.request(method, path, body, **kw)
        return status, json.loads(data)

    def state(self):
        status, s = self.json("GET", "/state")
        assert status == 200, s
        return s

    def wait_for(self, what, predicate, seconds=30):
        """Waits until the state the server gives holds `predicate`, and
        returns that state."""
        last = {}

        def holds():
            last["state"] = self.state()
            return predicate(last["state"])

        try:
            wait_until(what, holds, seconds)
        except Failed:
            raise Failed("timed out waiting for %s; state: %s" % (what, last.get("state"))) from None
        return last["state"]


def replace_file(path, source):
    """Overwrites `path` with `source`'s bytes, as a build does, with a new
    modification time."""
    with open(source, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data)
    t = time.time() + 2
    os.utime(path, (t, t))
