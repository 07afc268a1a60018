"""The viewer's HTTP API against a running `panelhost serve`.

usage: api_test.py GROUP PANELHOST GAUGE FIXTURE_DIR WORK_DIR
  requests   each bad request gets its 4xx and a one-line JSON message, and
             the server answers the next good request; good requests work,
             reset among them
  admission  only this server's loopback name and port as the Host, for a
             GET, a POST and the live feed's upgrade alike; only this
             server's own page, or no page (no Origin), for a POST and the
             upgrade; each name's near misses refused
  faults     a missing file is refused in one line; SIGTERM and Ctrl-C
             leave no private copy; a module that faults, at start or while
             it runs, is reported in /state while the server stays up;
             restart loads it afresh; a build that fails after a fault
             shows its own error, not the old fault
  reload     a new module file is picked up keeping the state; a bad one
             leaves its error and the last good module running
  hang       a module whose routine does not return is reported in /state
             while the server stays up; restart goes on with a new host
  recording  a session recorded through the API replays green with
             `panelhost run`, and fails on a module that behaves differently
  lagging    a module that sets its lamp after the chain's refresh shows it
             one update late: the frame an action draws, then the next
  lamp       where the lamp is, from the module's records, at its size and
             at another
"""

import glob
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import check  # noqa: E402
from harness.server import Server, replace_file  # noqa: E402

GPS = {"x": 83, "y": 20}
NAV = {"x": 27, "y": 20}
THIRD = {"x": 139, "y": 20}


def raw_request(server, text, body=b""):
    """Sends bytes as they are and returns the status line and the body."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=20) as s:
        try:
            s.sendall(text.encode() + body)
        except OSError:
            pass  # the server may answer and close before reading it all
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
    head, _, rest = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.") else 0
    return status, rest


def one_line_error(body):
    text = body.decode("utf-8", "replace")
    try:
        message = json.loads(text)["error"]
    except (ValueError, KeyError, TypeError):
        return None
    return message if text.endswith("\n") and text.count("\n") == 1 else None


def frames_pass(server, n=3):
    start = server.state()["frame_count"]
    server.wait_for("%d frames" % n, lambda s: s["frame_count"] >= start + n)


# How many frames a reference server draws while another is judged to draw
# none: a little over a second at the servers' rate.
STILL_FRAMES = 20


def quiet_while_reference_draws(server, reference, frames=STILL_FRAMES):
    """Whether `server` drew no frame while `reference`, a server of a good
    module beside it on the same machine, drew `frames`: the reference slows
    with the machine, so a busy machine cannot make a server look stopped.
    Returns (quiet, the count `server` ended at)."""
    before = server.state()["frame_count"]
    start = reference.state()["frame_count"]
    reference.wait_for("%d frames of the reference server" % frames,
                       lambda s: s["frame_count"] >= start + frames, seconds=120)
    after = server.state()["frame_count"]
    return after == before, after


def serve_copy(panelhost, module, work, name):
    path = os.path.join(work, name)
    shutil.copyfile(module, path)
    return path, Server(panelhost, path)


# ---------------------------------------------------------------------------

BAD_REQUESTS = [
    # method, path, body (JSON text as sent), status, message pattern
    ("GET", "/nothing", None, 404, r"no such path: /nothing"),
    ("POST", "/state", "{}", 405, r"/state takes GET"),
    ("GET", "/click", None, 405, r"/click takes POST"),
    ("POST", "/click", "", 400, r"body is empty"),
    ("POST", "/click", "x=83&y=20", 400, r"not JSON"),
    ("POST", "/click", "[83, 20]", 400, r"takes a JSON object"),
    ("POST", "/click", '{"x": 83}', 400, r"'y' is missing"),
    ("POST", "/click", '{"x": "83", "y": 20}', 400, r"x must be a whole number"),
    ("POST", "/click", '{"x": 83.5, "y": 20}', 400, r"x must be a whole number"),
    ("POST", "/click", '{"x": 83, "y": 20, "z": 1}', 400, r"unknown field 'z'"),
    ("POST", "/click", '{"x": 83, "y": 20, "button": "side"}', 400, r"button must be"),
    ("POST", "/click", '{"x": 168, "y": 20}', 400, r"off the gauge, which is 168 x 40"),
    ("POST", "/click", '{"x": 83, "y": -1}', 400, r"off the gauge"),
    ("POST", "/click", '{"x": 1e300, "y": 0}', 400, r"x must be a whole number"),
    ("POST", "/vars", "{}", 400, r"takes a JSON object of variables"),
    ("POST", "/vars", '{"0x350": "one"}', 400, r"value of 0x350 must be a number"),
    ("POST", "/vars", '{"0x350": true}', 400, r"must be a number"),
    ("POST", "/vars", '{"gps": 1}', 400, r"'gps' is not a variable id"),
    ("POST", "/night", '{"on": 1}', 400, r"on must be true or false"),
    ("POST", "/night", "{}", 400, r"'on' is missing"),
    ("POST", "/failure", '{"key": "hydraulic", "active": true}', 400, r"key must be"),
    ("POST", "/failure", '{"key": "electrical"}', 400, r"'active' is missing"),
    ("POST", "/restart", '{"now": true}', 400, r"unknown field 'now'"),
    ("GET", "/frame.png?scale=0", None, 400, r"scale must be a whole number from 1 to 16"),
    ("GET", "/frame.png?scale=17", None, 400, r"from 1 to 16"),
    ("GET", "/frame.png?size=2", None, 400, r"takes no parameter 'size'"),
    ("GET", "/trace?since=later", None, 400, r"since must be a whole number"),
    ("POST", "/click?x=1", '{"x": 83, "y": 20}', 400, r"takes no parameters"),
]


def group_requests(panelhost, gauge, fixtures, work):
    served, server = serve_copy(panelhost, gauge, work, "requests.gau")
    try:
        server.wait_for("the first frame", lambda s: s["frame_count"] > 0)
        # The start's calls, read while the kept trace (the latest lines
        # only) still holds them: a loaded machine is slow to the checks
        # below while the frames go on.
        start_texts = " ".join(e["text"] for e in server.json("GET", "/trace?since=0")[1]["entries"])
        for method, path, body, status, pattern in BAD_REQUESTS:
            raw = None if body is None else body.encode()
            got, headers, data = server.request(method, path, raw=raw)
            message = one_line_error(data)
            check(got == status and message and re.search(pattern, message)
                  and headers.get("Content-Type") == "application/json",
                  "%s %s %s: expected %d /%s/, got %d %r" % (method, path, body, status, pattern, got, data))
            check(server.request("GET", "/state")[0] == 200, "no answer after %s %s" % (method, path))

        port = server.port
        # Requests that cannot be read whole: answered, and the server goes on.
        big = b'{"0x350": ' + b" " * (70 * 1024) + b"1}"
        got, data = raw_request(server, "POST /vars HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                                "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (port, len(big)), big)
        check(got == 413 and one_line_error(data), "a 70 KiB body: expected 413, got %d %r" % (got, data[:200]))
        got, data = raw_request(server, "NOT AN HTTP REQUEST\r\n\r\n")
        check(got == 400 and one_line_error(data), "garbage: expected 400, got %d %r" % (got, data))
        got, data = raw_request(server, "GET /state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX: %s\r\n\r\n" % (port, "y" * 20000))
        check(got == 431 and one_line_error(data), "huge headers: expected 431, got %d" % got)

        # The page, its script and its style, each at its own path: the
        # page's policy allows no script or style inline.
        for path, kind in [("/", "text/html"), ("/page.js", "text/javascript"), ("/page.css", "text/css")]:
            got, headers, data = server.request("GET", path)
            check(got == 200 and headers.get("Content-Type", "").startswith(kind) and data,
                  "GET %s: %d %s" % (path, got, headers.get("Content-Type")))
        policy = server.request("GET", "/")[1].get("Content-Security-Policy", "")
        check("script-src 'self';" in policy and "style-src 'self';" in policy and "unsafe-inline" not in policy,
              "the page's policy: %s" % policy)

        # The good requests.
        status, answer = server.json("POST", "/click", GPS)
        check(status == 200 and answer["events"] == [{"id": "0x10347", "value": 0}]
              and answer["sounds"] == ["sound\\Mirvoclick.wav"] and answer["vars"] == {"0x350": 1.0},
              "click on GPS: %d %s" % (status, answer))
        status, answer = server.json("POST", "/click", dict(THIRD, button="right"))
        check(status == 200 and answer["events"] == [] and answer["sounds"] == [], "right click: %s" % answer)
        status, answer = server.json("POST", "/click", THIRD)
        check(status == 200 and answer["events"] == [{"id": "0x10174", "value": 0}], "third key: %s" % answer)
        check(server.json("POST", "/vars", {"10": 1, "0x301": 1})[0] == 200, "vars by decimal and hex id")
        check(server.json("POST", "/night", {"on": True})[0] == 200, "night")
        check(server.json("POST", "/failure", {"key": 1, "active": True})[0] == 200, "failure by key")
        frames_pass(server)
        s = server.state()
        check(s["vars"]["0x350"] == 1 and s["vars"]["0xa"] == 1 and s["night"]
              and s["failures"] == ["electrical"] and s["icon"] == "none" and s["lamp"] == "shown",
              "state after the good requests: %s" % s)
        status, headers, data = server.request("GET", "/frame.png?scale=2")
        check(status == 200 and headers.get("Content-Type") == "image/png"
              and Image.open(io.BytesIO(data)).size == (336, 80), "frame at scale 2")
        status, trace = server.json("GET", "/trace?since=0")
        kinds = {e["kind"] for e in trace["entries"]}
        check(status == 200 and trace["next"] > 0 and "call" in kinds, "trace: %s" % kinds)
        # Addresses named by what they point at, never as raw numbers.
        texts = " ".join(e["text"] for e in trace["entries"])
        check("initialize_var(the record of 0x301)" in start_texts, "the start's calls: %s" % start_texts[:600])
        check("icon value callback(the selector icon's record of 0x350)" in texts
              and "element_list_plot(the background's element)" in texts, "trace names: %s" % texts[:600])
        status, later = server.json("GET", "/trace?since=%d" % trace["next"])
        check(all(e["seq"] > trace["next"] for e in later["entries"]), "trace?since= returns only later entries")
        status, regions = server.json("GET", "/regions")
        check(status == 200 and [(r["x"], r["y"], r["width"], r["height"]) for r in regions]
              == [(9, 4, 90, 38), (122, 6, 34, 34)] and "0x10174" in regions[1]["does"]
              and [r["event"] for r in regions] == [None, "0x10174"], "regions: %s" % regions)

        # Variables by hand: the table is bounded, and what it holds stays.
        codes = [server.json("POST", "/vars", {str(0x100000 + 256 * n + i): 0 for i in range(256)})
                 for n in range(17)]
        check([c[0] for c in codes[:15]] == [200] * 15 and codes[-1][0] == 400
              and "at most 4096 variables" in codes[-1][1]["error"], "the variable bound: %s"
              % [c[0] for c in codes])
        check(server.state()["vars"]["0x350"] == 1, "the table after the bound")
        # Reset: no variables but what the gauge looks up, day, no failures.
        status, answer = server.json("POST", "/reset", {})
        check(status == 200 and answer["running"] and not answer["night"] and answer["failures"] == []
              and set(answer["vars"]) <= {"0x350", "0xa", "0x301"}
              and all(v == 0 for v in answer["vars"].values()), "reset: %s" % answer)
        status, _, script = server.request("GET", "/scenario")
        check("set " not in script.decode() and "night" not in script.decode(), "the recording after a reset")

        # A second server on the same port: one line, exit code 2.
        second = subprocess.run([panelhost, "serve", served, "--port", str(port)],
                                capture_output=True, text=True, timeout=60)
        check(second.returncode == 2 and second.stderr.strip().endswith("the port is in use (--port 0 picks a free one)")
              and second.stderr.count("\n") == 1, "a port in use: %d %r" % (second.returncode, second.stderr))
        check(server.running(), "the server stopped")
    finally:
        server.stop()


# ---------------------------------------------------------------------------

# Host values: whether they are this server's. Host names are
# case-insensitive; a name with a trailing dot, though the same name to a
# resolver, is not one a page of this server is addressed by, and [::1] is
# not served (the server listens on 127.0.0.1 alone). {port} is the
# server's, {next} and {prev} the ports next door. None: no Host header.
HOSTS = [
    ("127.0.0.1:{port}", True),
    ("localhost:{port}", True),
    ("LOCALHOST:{port}", True),
    ("LocalHost:{port}", True),
    ("127.0.0.1:{next}", False),
    ("localhost:{prev}", False),
    ("localhost:8080", False),
    ("localhost:0{port}", False),
    ("localhost", False),
    ("127.0.0.1", False),
    ("localhost.evil.example:{port}", False),
    ("127.0.0.1.evil.example:{port}", False),
    ("evil-localhost:{port}", False),
    ("evil.example:{port}", False),
    ("user@localhost:{port}", False),
    ("127.0.0.2:{port}", False),
    ("[::1]:{port}", False),
    ("localhost.:{port}", False),
    ("127.0.0.1.:{port}", False),
    ("", False),
    (None, False),
]
# Origin values: whether a request that changes something is admitted
# from there. A GET is admitted from anywhere: a page elsewhere cannot
# read the answer. None: no Origin header, as a script sends.
ORIGINS = [
    (None, True),
    ("http://127.0.0.1:{port}", True),
    ("http://localhost:{port}", True),
    ("HTTP://LOCALHOST:{port}", True),
    ("http://127.0.0.1:{next}", False),
    ("http://localhost:{prev}", False),
    ("http://127.0.0.1", False),
    ("https://127.0.0.1:{port}", False),
    ("http://localhost.evil.example:{port}", False),
    ("http://127.0.0.1.evil.example:{port}", False),
    ("http://evil-localhost:{port}", False),
    ("http://evil.example", False),
    ("http://user@localhost:{port}", False),
    ("http://[::1]:{port}", False),
    ("http://localhost.:{port}", False),
    ("http://localhost:{port}/", False),
    ("null", False),
    ("", False),
]


def admission_status(server, kind, host, origin):
    """The status of a GET /state, a POST /night or the live feed's
    upgrade with these headers (None: the header left out), and whether a
    refusal came with its one-line message."""
    headers = ""
    if host is not None:
        headers += "Host: %s\r\n" % host
    if origin is not None:
        headers += "Origin: %s\r\n" % origin
    if kind == "upgrade":
        text = ("GET /live HTTP/1.1\r\n%sUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" % headers)
        with socket.create_connection(("127.0.0.1", server.port), timeout=20) as s:
            s.sendall(text.encode())
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            # A refusal's body follows its head.
            head, _, body = data.partition(b"\r\n\r\n")
            status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.") else 0
            if status != 101:
                length = re.search(rb"(?i)content-length: *(\d+)", head)
                while length and len(body) < int(length.group(1)):
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    body += chunk
            return status, status == 101 or one_line_error(body) is not None
    body = b'{"on": false}' if kind == "POST" else b""
    text = "%s %s HTTP/1.1\r\n%sConnection: close\r\n" % (kind, "/night" if kind == "POST" else "/state", headers)
    if kind == "POST":
        text += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
    status, data = raw_request(server, text + "\r\n", body)
    return status, status == 200 or one_line_error(data) is not None


def group_admission(panelhost, gauge, fixtures, work):
    served, server = serve_copy(panelhost, gauge, work, "admission.gau")
    try:
        server.wait_for("the first frame", lambda s: s["frame_count"] > 0)
        port = server.port
        values = {"port": port, "next": port + 1, "prev": port - 1}
        good_host = "127.0.0.1:%d" % port
        # Each Host with no Origin, each Origin with this server's Host: a
        # refusal is that header's doing.
        rows = [(host, None, ok, ok) for host, ok in HOSTS]
        rows += [(good_host, origin, True, ok) for origin, ok in ORIGINS]
        for host, origin, get_ok, change_ok in rows:
            host = host.format(**values) if host is not None else None
            origin = origin.format(**values) if origin is not None else None
            for kind, ok in (("GET", get_ok), ("POST", change_ok), ("upgrade", change_ok)):
                want = (200 if kind != "upgrade" else 101) if ok else 403
                got, told = admission_status(server, kind, host, origin)
                check(got == want and told, "%s, Host %r, Origin %r: expected %d, got %d%s"
                      % (kind, host, origin, want, got, "" if told else " without its one-line message"))
        check(server.running(), "the server stopped")
    finally:
        server.stop()


# ---------------------------------------------------------------------------

def private_copies(panelhost):
    """serve's private copies in the Wine prefix's temporary folder."""
    prefix = os.environ.get("PANELHOST_WINEPREFIX", os.path.join(os.path.dirname(panelhost), "wineprefix"))
    return set(glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Temp", "panelhost-serve-*.gau")))


def group_faults(panelhost, gauge, fixtures, work):
    # A file that is not there: refused in one line, before anything listens.
    missing = os.path.join(work, "missing.gau")
    run = subprocess.run([panelhost, "serve", missing, "--port", "0"], capture_output=True, text=True, timeout=60)
    check(run.returncode == 2 and run.stdout == "" and run.stderr.strip() == "panelhost: serve: %s: no such file" % missing
          and run.stderr.count("\n") == 1, "a missing file: %d %r %r" % (run.returncode, run.stdout, run.stderr))

    # SIGTERM ends the server as Ctrl-C does: no private copy is left. The
    # module served carries a mark of its own after its end, so its copy is
    # told from those of the other tests' servers.
    with open(gauge, "rb") as f:
        image = f.read()
    for stop in [signal.SIGTERM, signal.SIGINT]:
        marked = image + ("\0served by %s, pid %d" % (stop.name, os.getpid())).encode()
        served = os.path.join(work, "ended.gau")
        with open(served, "wb") as f:
            f.write(marked)
        server = Server(panelhost, served)
        frames_pass(server)

        def ours():
            found = set()
            for path in private_copies(panelhost):
                try:
                    with open(path, "rb") as f:
                        if f.read() == marked:
                            found.add(path)
                except OSError:
                    pass
            return found
        copies = ours()
        server.proc.send_signal(stop)
        try:
            server.proc.wait(30)
        except subprocess.TimeoutExpired:
            # Never left running: it would go on copying this file for every
            # later test that writes it.
            server.proc.kill()
            server.proc.wait(10)
            check(False, "%s: the server did not end within 30 s" % stop.name)
            continue
        # Wine's server closes an ended process's handles a moment after
        # the process is gone, and the copy goes with the last of them.
        # Only this server's copies: another server left watching this path
        # (a run cut off) would make copies of its own.
        try:
            harness.wait_until("the copies to go", lambda: not (ours() & copies), 15)
        except harness.Failed:
            pass  # said below, with what is left
        left = ours() & copies
        check(len(copies) == 1 and not left, "%s: copies %s, left %s" % (stop.name, sorted(copies), sorted(left)))

    # Modules that fault as they start: reported, the server stays up, and a
    # good build in their place is picked up.
    for fixture, pattern in [("crash_in_update", r"gauge_update crashed: access violation"),
                             ("illegal_call", r"illegal call to service position 30"),
                             ("unbalanced", r"gauge_install: the stack pointer is off by")]:
        served, server = serve_copy(panelhost, os.path.join(fixtures, fixture + ".gau"), work, fixture + ".gau")
        try:
            s = server.state()
            check(re.search(pattern, s["error"]) and s["fault"] == s["error"] and not s["running"]
                  and s["load_count"] == 0, "%s: state %s" % (fixture, s))
            check(served in s["error"], "%s: the error names the served file: %s" % (fixture, s["error"]))
            got, _, data = server.request("POST", "/click", raw=json.dumps(GPS).encode())
            check(got == 409 and re.search(pattern, one_line_error(data) or ""), "%s: click %d %r" % (fixture, got, data))
            check(server.request("GET", "/frame.png")[0] == 409, "%s: frame of a module that never drew" % fixture)
            status, answer = server.json("POST", "/restart", {})
            check(status == 200 and re.search(pattern, answer["error"]), "%s: restart %d %s" % (fixture, status, answer))
            replace_file(served, gauge)
            s = server.wait_for("%s: the good build" % fixture, lambda s: s["running"])
            check(s["error"] == "" and s["load_count"] == 1, "%s: after the good build: %s" % (fixture, s))
            check(server.running(), "%s: the server stopped" % fixture)
        finally:
            server.stop()

    # After a fault, a new build that fails: the last good module starts
    # again and runs, and the state shows the new build's error, not the
    # old fault as if it were current.
    served, server = serve_copy(panelhost, os.path.join(fixtures, "crash_on_request.gau"), work, "fault_then_bad.gau")
    try:
        frames_pass(server)
        server.json("POST", "/vars", {"0x0a": 13})
        s = server.wait_for("the crash", lambda s: not s["running"])
        old_fault = s["fault"]
        check(server.json("POST", "/vars", {"0x0a": 0})[0] == 200, "vars while faulted")
        replace_file(served, os.path.join(fixtures, "crash_in_update.gau"))
        s = server.wait_for("the failed build", lambda s: s["load_error"] != "")
        check(s["running"] and s["fault"] == "" and s["error"] == s["load_error"] and old_fault != ""
              and "crashed" in s["load_error"], "a failed build after a fault: %s" % s)
        frames_pass(server)
        status, trace = server.json("GET", "/trace")
        notices = [e["text"] for e in trace["entries"] if e["kind"] == "notice"]
        check(any("last good build runs on" in n for n in notices), "the notice: %s" % notices)
    finally:
        server.stop()

    # A fault while it runs: frames stop, the page and the state say why;
    # restart starts it afresh with the variables as they are. That no frame
    # follows the crash is judged against a server of the good module
    # beside it, which draws on meanwhile.
    served, server = serve_copy(panelhost, os.path.join(fixtures, "crash_on_request.gau"), work, "crash_on_request.gau")
    reference = None
    try:
        _, reference = serve_copy(panelhost, gauge, work, "crash_reference.gau")
        frames_pass(server)
        check(server.json("POST", "/vars", {"0x350": 1})[0] == 200, "a variable before the crash")
        check(server.json("POST", "/vars", {"0x0a": 13})[0] == 200, "the variable that crashes it")
        s = server.wait_for("the crash", lambda s: not s["running"])
        check(re.search(r"gauge_update crashed: access violation", s["error"]), "crash: %s" % s)
        quiet, count = quiet_while_reference_draws(server, reference)
        check(quiet and count == s["frame_count"], "frames went on after the crash: %d, then %d"
              % (s["frame_count"], count))
        check(server.request("POST", "/click", raw=json.dumps(GPS).encode())[0] == 409, "a click on a faulted module")
        check(server.request("GET", "/frame.png")[0] == 200, "the last frame is still shown")
        status, answer = server.json("POST", "/restart", {})
        check(status == 200 and not answer["running"], "restart while the crash still holds: %s" % answer)
        check(server.json("POST", "/vars", {"0x0a": 0})[0] == 200, "vars while faulted")
        status, answer = server.json("POST", "/restart", {})
        check(status == 200 and answer["running"] and answer["error"] == "" and answer["load_count"] == 2
              and answer["vars"]["0x350"] == 1, "restart: %s" % answer)
        frames_pass(server)
        status, answer = server.json("POST", "/click", GPS)
        check(status == 200 and answer["vars"] == {"0x350": 0.0}, "a click after the restart: %s" % answer)
    finally:
        server.stop()
        if reference:
            reference.stop()


# ---------------------------------------------------------------------------

def group_hang(panelhost, gauge, fixtures, work):
    """Needs the host's watchdog, which suspends the thread of a call that
    overruns its limit (2000 ms by default) and reports it."""
    served, server = serve_copy(panelhost, gauge, work, "hang.gau")
    try:
        frames_pass(server)
        server.json("POST", "/vars", {"0x350": 1})
        replace_file(served, os.path.join(fixtures, "broken_hang_update.gau"))
        s = server.wait_for("the hang", lambda s: "did not return within" in s["error"], seconds=60)
        check(not s["running"] and re.search(r"gauge_update did not return within \d+ ms", s["fault"])
              and served in s["fault"], "the hang: %s" % s)
        got, _, data = server.request("POST", "/click", raw=json.dumps(GPS).encode())
        check(got == 409 and "did not return" in (one_line_error(data) or ""), "a click on a hung module: %d" % got)
        check(server.request("GET", "/frame.png")[0] == 200, "the last frame is still shown")
        # Restarted on the same file, it hangs again, and is reported again.
        status, answer = server.json("POST", "/restart", {})
        check(status in (200, 409) and "did not return" in server.state()["error"], "restart on the hang: %s" % answer)
        # A good build is picked up by itself: a fresh host on a fresh
        # thread takes over.
        replace_file(served, gauge)
        s = server.wait_for("the good build", lambda s: s["running"], seconds=60)
        check(s["error"] == "" and s["vars"]["0x350"] == 1, "after the good build: %s" % s)
        status, answer = server.json("POST", "/restart", {})
        check(status == 200 and answer["running"] and answer["error"] == "" and answer["vars"]["0x350"] == 1,
              "restart on the good build: %s" % answer)
        frames_pass(server)
        status, answer = server.json("POST", "/click", GPS)
        check(status == 200 and answer["vars"] == {"0x350": 0.0}, "a click on the new host: %s" % answer)
        check(server.running(), "the server stopped")
    finally:
        server.stop()

    # Told to stop while the module is stuck in a click that no watchdog
    # bounds (--timeout 0), with the click's request waiting on it, the
    # server still ends: the request is let go and the stuck thread left
    # behind.
    served = os.path.join(work, "hang_click.gau")
    shutil.copyfile(os.path.join(fixtures, "broken_hang_click.gau"), served)
    server = Server(panelhost, served, "--timeout", "0")
    reference = None
    try:
        _, reference = serve_copy(panelhost, gauge, work, "hang_reference.gau")
        frames_pass(server)
        clicked = []

        def click():
            try:
                clicked.append(server.request("POST", "/click", NAV)[0])
            except OSError as e:  # the server may end before it answers
                clicked.append(str(e))
        clicker = threading.Thread(target=click, daemon=True)
        clicker.start()
        # The click has reached the module once the frames stop: none while
        # a server of the good module beside it draws on.
        deadline = time.time() + 120
        stuck = False
        while not stuck and time.time() < deadline:
            stuck, _ = quiet_while_reference_draws(server, reference)
        check(stuck, "the frames did not stop with the click on the stuck module")
        check(not clicked, "the click on the stuck module was answered: %s" % clicked)
        server.proc.send_signal(signal.SIGINT)
        try:
            server.proc.wait(30)
            check(server.proc.returncode == 0, "Ctrl-C on a stuck module: exit %d" % server.proc.returncode)
        except subprocess.TimeoutExpired:
            check(False, "Ctrl-C on a stuck module: the server did not end within 30 s")
        clicker.join(30)
        check(clicked and clicked[0] != 200, "the stuck click: %s" % clicked)
    finally:
        server.stop()
        if reference:
            reference.stop()

    # A library entry that never returns keeps the system's loader locked:
    # nothing can be served after it, and serve ends with one line saying so.
    entry = os.path.join(work, "hang_entry.gau")
    shutil.copyfile(os.path.join(fixtures, "broken_hang_entry.gau"), entry)
    run = subprocess.run([panelhost, "--timeout", "500", "serve", entry, "--port", "0"],
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 1 and re.search(
        r"^panelhost: .*hang_entry.gau: library_entry did not return within 500 ms; "
        r"the system's loader stays locked, so serve cannot go on$", run.stderr.strip()),
        "a hang in the library entry: exit %d, %r" % (run.returncode, run.stderr))


# ---------------------------------------------------------------------------

def group_reload(panelhost, gauge, fixtures, work):
    served, server = serve_copy(panelhost, gauge, work, "reload.gau")
    try:
        frames_pass(server)
        server.json("POST", "/vars", {"0x350": 1})
        server.json("POST", "/night", {"on": True})
        server.json("POST", "/failure", {"key": "electrical", "active": True})

        # Not a module: the error shows, and the module running goes on
        # untouched (its frames count on from before, not from a restart,
        # which would count from 1 again: so first enough frames that a
        # restart's count could not pass them before it is looked at).
        frames_before = server.wait_for("frames enough to tell a restart by",
                                        lambda s: s["frame_count"] >= 36)["frame_count"]
        replace_file(served, os.path.join(fixtures, "not_a_module.gau"))
        s = server.wait_for("the bad file's error", lambda s: s["load_error"] != "")
        check(re.search(r"not a Windows module", s["load_error"]) and s["running"] and s["fault"] == ""
              and s["load_count"] == 1, "a bad file: %s" % s)
        # Its frames count on, however slowly a busy machine runs them.
        s = server.wait_for("frames after the bad file", lambda s: s["frame_count"] > frames_before)
        check(s["load_count"] == 1 and s["frame_count"] > frames_before,
              "a bad file restarted the module: %d frames, %d before" % (s["frame_count"], frames_before))
        frames_pass(server)
        # A module that crashes as it starts: the same.
        replace_file(served, os.path.join(fixtures, "crash_in_update.gau"))
        s = server.wait_for("the crash's error", lambda s: "crashed" in s["load_error"])
        check(s["running"] and s["load_count"] == 1, "a crashing build: %s" % s)
        frames_pass(server)
        # A later good build is picked up, with the state kept.
        replace_file(served, os.path.join(fixtures, "inverted_lamp.gau"))
        s = server.wait_for("the good build", lambda s: s["load_count"] == 2)
        frames_pass(server)
        s = server.state()
        check(s["error"] == "" and s["running"] and s["lamp"] == "shown" and s["vars"]["0x350"] == 1
              and s["night"] and s["failures"] == ["electrical"], "the good build: %s" % s)
        # The recording starts afresh on the new module, from the state kept.
        server.json("POST", "/click", GPS)
        frames_pass(server)
        status, _, script = server.request("GET", "/scenario")
        # The build can overwrite the file while it is served: the host
        # loaded a private copy.
        with open(served, "r+b") as f:
            f.write(f.read())
        check(server.running(), "the server stopped")
    finally:
        server.stop()
    text = script.decode()
    check(text.count("click left 83 20\n") == 1 and "set 0x350 1\nnight\nfail electrical\n" in text,
          "the recording after the reload: %s" % text)
    path = os.path.join(work, "after_reload.txt")
    with open(path, "w") as f:
        f.write(text)
    run = subprocess.run([panelhost, "run", os.path.join(fixtures, "inverted_lamp.gau"), path],
                         capture_output=True, text=True, timeout=120)
    check(run.returncode == 0, "the recording after the reload replays: %s %s" % (run.stdout, run.stderr))


# ---------------------------------------------------------------------------

def group_recording(panelhost, gauge, fixtures, work):
    served, server = serve_copy(panelhost, gauge, work, "recording.gau")
    try:
        frames_pass(server)
        for path, body in [("/click", GPS), ("/vars", {"0x0a": 1, "0x301": 1}), ("/night", {"on": True}),
                           ("/click", NAV), ("/failure", {"key": "electrical", "active": True}),
                           ("/click", THIRD), ("/click", dict(GPS, button="middle")),
                           ("/failure", {"key": "electrical", "active": False}), ("/vars", {"0x301": 0}),
                           ("/night", {"on": False}), ("/click", GPS), ("/click", GPS)]:
            status, answer = server.json("POST", path, body)
            check(status == 200, "%s %s: %s" % (path, body, answer))
            frames_pass(server, 2)
        status, headers, script = server.request("GET", "/scenario")
        check(status == 200 and headers.get("Content-Type", "").startswith("text/plain"), "GET /scenario")
    finally:
        server.stop()
    text = script.decode()
    path = os.path.join(work, "recorded.txt")
    with open(path, "w") as f:
        f.write(text)
    for line in ["click left 83 20", "set 0xa 1", "night", "fail electrical", "click middle 83 20",
                 "repair electrical", "day", "expect event 0x10347 value 0 times 1",
                 "expect sound sound\\Mirvoclick.wav times 1", "expect var 0x350 1", "expect lamp shown",
                 "expect icon none"]:
        check(line + "\n" in text, "the recording has no line %r" % line)

    same = subprocess.run([panelhost, "run", gauge, path], capture_output=True, text=True, timeout=120)
    check(same.returncode == 0 and re.search(r"recorded.txt: \d+ expectations met", same.stdout),
          "the recording replays on its module: %d %s %s" % (same.returncode, same.stdout, same.stderr))
    other = subprocess.run([panelhost, "run", os.path.join(fixtures, "inverted_lamp.gau"), path],
                           capture_output=True, text=True, timeout=120)
    check(other.returncode == 1 and "expected lamp hidden" in other.stderr,
          "the recording fails on another module: %d %s %s" % (other.returncode, other.stdout, other.stderr))


# ---------------------------------------------------------------------------

def group_lagging(panelhost, gauge, fixtures, work):
    """Each row: the module, then the lamp in the frame drawn by setting both
    lamp variables and once a frame has followed it, the same after clearing
    one of them. The lagging module's frame of each action still shows the
    lamp as the update before left it; from the next frame on, the pictures
    served are ours."""
    steady = {}
    for name, module, lamp in [
            ("ours", gauge, ["shown", "shown", "hidden", "hidden"]),
            ("lagging", os.path.join(fixtures, "broken_lamp_after_update.gau"),
             ["hidden", "shown", "shown", "hidden"])]:
        _, server = serve_copy(panelhost, module, work, name + ".gau")
        try:
            server.wait_for("the first frame", lambda s: s["frame_count"] > 0)
            seen, pictures = [], []
            for change in ({"0x0a": 1, "0x301": 1}, {"0x301": 0}):
                status, answer = server.json("POST", "/vars", change)
                check(status == 200 and answer.get("frame_count", 0) > 0,
                      "%s: POST /vars %s: %d %s" % (name, change, status, answer))
                seen.append(answer.get("lamp"))
                after = answer.get("frame_count", 0)
                seen.append(server.wait_for("a frame after the action's",
                                            lambda s: s["frame_count"] > after)["lamp"])
                status, _, data = server.request("GET", "/frame.png")
                pictures.append(Image.open(io.BytesIO(data)).convert("RGBA").tobytes()
                                if status == 200 else None)
            check(seen == lamp, "%s: the lamp after each action and the next frame: %s, expected %s"
                  % (name, seen, lamp))
            steady[name] = pictures
        finally:
            server.stop()
    check(steady["ours"] == steady["lagging"] and None not in steady["ours"],
          "the pictures served once a frame has followed each action differ")


def group_lamp(panelhost, gauge, fixtures, work):
    """Where the lamp is, in /state while it is shown: its element's
    position and bitmap's size as the module's records give them (a module
    whose lamp sits a pixel to the right says so), and where the picture
    shows it when served at a size of its own; nothing while it is off."""
    for name, module, extra, place in [
            ("ours", gauge, [], (131, 12, 18, 18, (131, 12, 18, 18))),
            ("moved", os.path.join(fixtures, "broken_lamp_position.gau"), [],
             (132, 12, 18, 18, (132, 12, 18, 18))),
            ("sized", gauge, ["--size", "336x80"], (131, 12, 18, 18, (262, 24, 36, 36)))]:
        served = os.path.join(work, name + ".gau")
        shutil.copyfile(module, served)
        server = Server(panelhost, served, *extra)
        try:
            server.wait_for("the first frame", lambda s: s["frame_count"] > 0)
            check(server.state()["lamp_at"] is None, "%s: a place for the lamp while it is off" % name)
            status, answer = server.json("POST", "/vars", {"0x0a": 1, "0x301": 1})
            check(status == 200, "%s: POST /vars: %d %s" % (name, status, answer))
            s = server.wait_for("the lamp lit", lambda s: s["lamp"] == "shown")
            at = s["lamp_at"] or {}
            d = at.get("drawn", {})
            got = (at.get("x"), at.get("y"), at.get("width"), at.get("height"),
                   (d.get("x"), d.get("y"), d.get("width"), d.get("height")))
            check(got == place, "%s: the lamp at %s, expected %s" % (name, got, place))
        finally:
            server.stop()


def main():
    group, panelhost, gauge, fixtures, work = sys.argv[1:6]
    work = harness.folder(os.path.join(work, group))
    globals()["group_" + group](panelhost, gauge, fixtures, work)


if __name__ == "__main__":
    harness.main(main)
