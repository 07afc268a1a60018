#!/usr/bin/python3
"""What the live view costs and how quickly it answers, in Debian's
Chromium (headless, through chromium-driver), each figure beside its goal:

- a real click on the page -> the changed frame painted: median and max;
  and where that time went: from the click to the action sent on the feed
  (the page), from there to its answer, which comes with the new picture
  (the server, and the socket both ways), and from there to the paint
  (the browser);
- frames the page shows a second while the picture changes 18 times a
  second (changes made through the API on a clock of the benchmark's own,
  as a gauge that moves by itself would), against the changes the server
  made;
- the server's CPU (panelhost.exe and the Wine prefix's wineserver, from
  /proc) with no page, one page open idle, and one page at 18 changes a
  second;
- clicks lost (sent by the page, not recorded by the server).

With --wine-calls, instead: the requests the program makes of the Wine
server (every wait that blocks, event, semaphore, socket operation,
completion, thread start; what costs a round trip to another process) per
click sent through the page's feed, beyond what the frames cost meanwhile,
by kind and by thread. The server is one of its own, in a new Wine prefix,
started to print each request.

Not a test: the figures depend on the machine. Run from the build:

With --load, a busy loop per core runs meanwhile (the machine loaded twice
over, on a machine already busy with as much).

usage: tools/bench_viewer.py [--wine-calls] [--load] [PANELHOST [MODULE]]   (build/panelhost, build/Mirvo_Pellastro_NAV_GPS.gau)
"""

import collections
import http.client
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "viewer"))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

from browser_test import Page, browser  # noqa: E402
from harness import wait_until  # noqa: E402
from harness.server import Server  # noqa: E402

SCALE = 4
GPS_POINT = (83, 20)
ROUNDS, CLICKS = 6, 20
WINDOW = 10.0  # seconds of each CPU measurement
CHANGES_PER_SECOND = 18
TICKS = os.sysconf("SC_CLK_TCK")

# In the page: when each mousedown happened, and each painted picture.
LISTEN = """
const c = document.getElementById('frame');
window.bench = {downs: [], paints: []};
c.addEventListener('mousedown', (e) => bench.downs.push(e.timeStamp), true);
c.addEventListener('framepainted', (e) => bench.paints.push([e.detail.at, e.detail.picture]));
// Each action the page sends on its feed: when it went and when its answer
// came.
bench.acts = [];
const sent = act;
act = (path, body) => {
  const at = performance.now();
  return sent(path, body).then((r) => { bench.acts.push([at, performance.now()]); return r; });
};
"""

# In the page: once click `n` has been painted, when it was clicked, when
# painted, and its action's times; null after 3 s. The page is asked once,
# not polled: a poll is work of the browser's, which on a busy machine
# would slow what it measures.
PAINTED = """
const [n, done] = [arguments[0], arguments[arguments.length - 1]];
const c = document.getElementById('frame');
const look = () => {
  if (bench.downs.length <= n) return false;
  const down = bench.downs[n];
  const paint = bench.paints.find(([at]) => at > down);
  if (!paint) return false;
  c.removeEventListener('framepainted', look);
  clearTimeout(late);
  done([down, paint[0], bench.acts.find(([at]) => at >= down) || null]);
  return true;
};
const late = setTimeout(() => { c.removeEventListener('framepainted', look); done(null); }, 3000);
if (!look()) c.addEventListener('framepainted', look);
"""

def change_steadily(server, seconds, stop):
    """18 changes a second through the API (POST /vars on one kept-alive
    connection), on a clock of their own, cycling through four pictures;
    a change that comes late is made at once, and the next ones keep the
    clock. Returns how many were made."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    headers = {"Content-Type": "application/json", "Host": "127.0.0.1:%d" % server.port}
    t0, k = time.time(), 0
    while not stop.is_set() and time.time() - t0 < seconds:
        k += 1
        body = json.dumps({"0x350": k % 2, "0xa": (k >> 1) % 2, "0x301": 1})
        conn.request("POST", "/vars", body, headers)
        conn.getresponse().read()
        stop.wait(max(0.0, t0 + k / CHANGES_PER_SECOND - time.time()))
    conn.close()
    return k


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def prefix_wineserver(prefix):
    """The wineserver of the prefix the program runs in."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() in env:
            return int(pid)
    return None


class Cpu(float):
    """Percent of a core over a window, with each process's share."""
    parts = ()


def cpu_percent(pids, seconds):
    before = [cpu_ticks(p) for p in pids]
    t0 = time.time()
    time.sleep(seconds)
    after = [cpu_ticks(p) for p in pids]
    elapsed = time.time() - t0
    parts = [100.0 * (a - b) / TICKS / elapsed for a, b in zip(after, before)]
    c = Cpu(sum(parts))
    c.parts = parts
    return c


def split(c):
    return " = %s" % " + ".join("%.1f" % p for p in c.parts) if len(c.parts) > 1 else ""


def row(what, measured, goal, ok):
    mark = "" if ok is None else ("met" if ok else "MISSED")
    print("%-44s %-26s %-34s %s" % (what, measured, goal, mark))
    return ok is not False


# Wine's trace of the server requests: "0024: select( flags=2, ... )"; the
# answer is "0024: select() = ...".
SERVER_REQUEST = re.compile(r"^([0-9a-f]{4,8}): (\w+)\( ")

# In the page: CLICKS clicks through the feed, one after the other, each sent
# once the last was answered and a moment has passed.
FEED_CLICKS = """
const done = arguments[arguments.length - 1];
(async () => {
  for (let i = 0; i < arguments[0]; i++) {
    await act('/click', {x: 83, y: 20, button: 'left'});
    await new Promise((r) => setTimeout(r, 50 + 100 * Math.random()));
  }
})().then(() => done(true));
"""


def server_requests(lines):
    kinds, threads = collections.Counter(), collections.Counter()
    for line in lines:
        m = SERVER_REQUEST.match(line)
        if m:
            kinds[m.group(2)] += 1
            threads[m.group(1)] += 1
    return kinds, threads


class TracingWineServer:
    """A Wine server of a new prefix that prints every request."""

    def __init__(self, panelhost, prefix):
        env = dict(os.environ, PANELHOST_WINEPREFIX=prefix, WINEPREFIX=prefix)
        subprocess.run([panelhost, "--version"], env=env, stdout=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-k"], env=env)
        subprocess.run(["wineserver", "-w"], env=env)
        self.proc = subprocess.Popen(["wineserver", "-f", "-d1"], env=env, stderr=subprocess.PIPE)
        self.lines = []

        def read():
            for line in self.proc.stderr:
                self.lines.append(line.decode("utf-8", "replace"))

        threading.Thread(target=read, daemon=True).start()
        os.environ["PANELHOST_WINEPREFIX"] = prefix

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def wine_calls(tracer, page, clicks=40):
    """The Wine server's requests per click, beyond the frames'."""
    def window(run):
        first = len(tracer.lines)
        t0 = time.time()
        run()
        took = time.time() - t0
        time.sleep(0.5)  # the trace's last lines through the pipe
        return tracer.lines[first:len(tracer.lines)], took
    idle, idle_s = window(lambda: time.sleep(5))
    page.driver.set_script_timeout(120)
    busy, busy_s = window(lambda: page.driver.execute_async_script(FEED_CLICKS, clicks))
    ik, it = server_requests(idle)
    bk, bt = server_requests(busy)
    # The idle window's rate, for as long as the clicks took (and the half
    # second after each window alike).
    ratio = (busy_s + 0.5) / (idle_s + 0.5)
    print("Wine server requests: idle %.0f a second; %d clicks in %.1f s" % (
        sum(ik.values()) / (idle_s + 0.5), clicks, busy_s))
    total = (sum(bk.values()) - ratio * sum(ik.values())) / clicks
    print("per click, beyond the frames: %.1f" % total)
    for name in sorted(set(bk) | set(ik), key=lambda n: -(bk[n] - ratio * ik[n])):
        extra = (bk[name] - ratio * ik[name]) / clicks
        if abs(extra) >= 0.2:
            print("  %-28s %6.1f   (idle: %.1f a second)" % (name, extra, ik[name] / (idle_s + 0.5)))
    print("by thread (requests in the clicks' window / in as long idle):")
    for tid in sorted(set(bt) | set(it), key=lambda t: -bt[t]):
        print("  %s %8d %8.0f" % (tid, bt[tid], ratio * it[tid]))


def main():
    args = sys.argv[1:]
    counting = "--wine-calls" in args
    loaded = "--load" in args
    args = [a for a in args if a not in ("--wine-calls", "--load")]
    panelhost = args[0] if len(args) > 0 else os.path.join(ROOT, "build", "panelhost")
    module = args[1] if len(args) > 1 else os.path.join(ROOT, "build", "Mirvo_Pellastro_NAV_GPS.gau")
    busy_loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() if loaded else 0)]
    try:
        return measure(panelhost, module, counting, loaded)
    finally:
        for p in busy_loops:
            p.kill()
            p.wait()


def measure(panelhost, module, counting, loaded):
    work = tempfile.mkdtemp(prefix="bench-viewer-")
    tracer = TracingWineServer(panelhost, os.path.join(work, "wineprefix")) if counting else None
    prefix = os.environ.get("PANELHOST_WINEPREFIX", os.path.join(os.path.dirname(os.path.abspath(panelhost)), "wineprefix"))
    served = os.path.join(work, "served.gau")
    shutil.copyfile(module, served)
    server = Server(panelhost, served, "--scale", str(SCALE))
    driver = None
    try:
        server.wait_for("the first frames", lambda s: s["frame_count"] > 5)
        wineserver = prefix_wineserver(prefix)
        pids = [server.proc.pid] + ([wineserver] if wineserver else [])
        print("panelhost.exe pid %d, wineserver pid %s (prefix %s); %d cores, load %.1f"
              % (server.proc.pid, wineserver, prefix, os.cpu_count(), os.getloadavg()[0]))
        no_page = None if counting else cpu_percent(pids, WINDOW)

        driver = browser(os.path.join(work, "profile"), work)
        page = Page(driver, server)
        driver.get(server.url)
        page.js("return 1")
        wait_until("the first picture on the page", lambda: page.picture() > 0)
        page.js(LISTEN)
        time.sleep(2)
        if counting:
            wine_calls(tracer, page)
            return 0
        idle = cpu_percent(pids, WINDOW)

        # Real clicks, one at a time, each waited for on the page.
        img = driver.find_element(By.ID, "frame")
        driver.set_script_timeout(10)
        latencies, parts = [], []
        sent = 0
        for _ in range(ROUNDS):
            for _ in range(CLICKS):
                n = len(page.js("return bench.downs"))
                ActionChains(driver).move_to_element_with_offset(img, *page.offset(*GPS_POINT)).click().perform()
                sent += 1
                got = page.driver.execute_async_script(PAINTED, n)
                if got:
                    down, painted, act = got
                    latencies.append(painted - down)
                    if act:
                        parts.append((act[0] - down, act[1] - act[0], painted - act[1], painted - down))
                time.sleep(random.uniform(0.1, 0.3))
            time.sleep(0.5)
        status, _, text = server.request("GET", "/scenario")
        recorded = len(re.findall(r"^click left 83 20$", text.decode(), re.M))

        # 18 changes a second through the page.
        s0 = server.state()
        paints0 = len(page.js("return bench.paints"))
        stop, made = threading.Event(), []
        changer = threading.Thread(target=lambda: made.append(change_steadily(server, WINDOW, stop)))
        changer.start()
        busy = cpu_percent(pids, WINDOW)
        stop.set()
        changer.join()
        s1 = server.state()
        painted = page.js("return bench.paints")[paints0:]
        span = WINDOW
        changed = (s1["pictures"] - s0["pictures"]) / span
        shown = len({p for _, p in painted if s0["pictures"] < p <= s1["pictures"]}) / span

        print()
        print("%-44s %-26s %-34s %s" % ("figure", "measured", "goal", ""))
        ok = True
        ok &= row("click -> painted frame, median (%d clicks)" % len(latencies),
                  "%.1f ms" % statistics.median(latencies), "< 60 ms", statistics.median(latencies) < 60)
        # The machine loaded twice over may take longer, within a bound.
        most = 250 if loaded else 120
        ok &= row("click -> painted frame, max", "%.1f ms" % max(latencies), "< %d ms" % most, max(latencies) < most)
        if parts:
            for i, what in enumerate(("  the page: click -> action sent", "  action -> answer with the picture",
                                      "  the browser: answer -> painted")):
                t = [p[i] for p in parts]
                row(what, "%.1f / %.1f ms" % (statistics.median(t), max(t)), "(median / max)", None)
            # Where the slowest clicks' time went: a long wait in one part
            # or a little more in each.
            slowest = sorted(parts, key=lambda p: -p[3])[:5]
            row("  the slowest: page + answer + browser", ", ".join("%.0f = %.0f + %.0f + %.0f" % (p[3], *p[:3])
                                                                    for p in slowest), "(ms)", None)
        ok &= row("clicks lost (not recorded; not painted)", "%d and %d of %d" % (sent - recorded, sent - len(latencies), sent),
                  "none", recorded == sent and len(latencies) == sent)
        ok &= row("frames shown a second (18 changes/s)", "%.1f of %.1f changed" % (shown, changed),
                  "every changed frame, up to 18/s", shown >= changed - 0.2 and changed > 15)
        print("(CPU as a share of one core: panelhost.exe + wineserver)")
        row("server CPU, no page", "%.2f%%%s" % (no_page, split(no_page)), "(reference)", None)
        ok &= row("server CPU, one page open, idle", "%.2f%%%s, +%.2f" % (idle, split(idle), idle - no_page),
                  "< 3% per page", idle - no_page < 3)
        ok &= row("server CPU, one page, 18 changes/s", "%.2f%%%s, +%.2f" % (busy, split(busy), busy - no_page),
                  "< 10%", busy < 10)
        print()
        print("every goal met" if ok else "a goal was missed")
        return 0 if ok else 1
    finally:
        if driver is not None:
            driver.quit()
        server.stop()
        if tracer:
            tracer.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
