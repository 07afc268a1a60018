#!/usr/bin/python3
"""What the live panel costs, beside the live page of one gauge, measured in
the same run on the same machine, in Debian's Chromium (headless):

- the server's CPU (panelhost.exe and the Wine prefix's wineserver, from
  /proc) serving one gauge with its page open, and serving a window of 10
  gauges at the gauge's own frame rate, with no page and with the panel's
  page open; beside it, how often a thread of panelhost.exe was switched
  out a second (its threads' context switches, from /proc): what a busy
  machine hides of the CPU a thread woken for each frame costs an idle one;
- a real click on one gauge of the window -> its changed picture shown on
  the page: median and max, beside the same on the one-gauge page.

Not a test: the figures depend on the machine. Run from the build:

usage: tools/bench_panel.py [PANELHOST [MODULE]]   (build/panelhost, build/Mirvo_Pellastro_NAV_GPS.gau)
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, HERE)

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

from bench_viewer import LISTEN, cpu_percent, prefix_wineserver, split  # noqa: E402
from browser_test import Page, browser  # noqa: E402
from harness.server import Server  # noqa: E402

GAUGES = 10
WINDOW = 10.0  # seconds of each CPU measurement
CLICKS = 20
GPS, NAV = (83, 20), (27, 20)
NAME = "Mirvo_Pellastro_NAV_GPS"

# In the panel page: when each mousedown on the stage happened, and when
# each gauge's picture was painted.
PANEL_LISTEN = """
window.bench = {downs: [], shown: []};
document.getElementById('stage').addEventListener('mousedown', (e) => bench.downs.push(e.timeStamp), true);
document.querySelectorAll('.gauge canvas').forEach((c) => c.addEventListener('framepainted',
    (e) => bench.shown.push([e.detail.at, c.parentElement.dataset.index])));
"""


def panel_cfg(folder):
    """A 1024 x 768 window of 10 lines of the gauge, in two columns."""
    lines = ["[Window00]", "size_mm=1024,768"]
    for n in range(GAUGES):
        lines.append("gauge%02d=%s!%s, %d, %d" % (n, NAME, NAME, 40 + 400 * (n % 2), 40 + 120 * (n // 2)))
    path = os.path.join(folder, "panel.cfg")
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    return path


def switches(pid):
    """The context switches of every thread of process `pid` so far."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:  # a thread that ended meanwhile
            pass
    return total


def cpu_and_switches(server, pids, seconds):
    """CPU as cpu_percent measures it, and panelhost.exe's thread switches
    a second over the same time."""
    before, t0 = switches(server.proc.pid), time.time()
    cpu = cpu_percent(pids, seconds)
    cpu.switches = (switches(server.proc.pid) - before) / (time.time() - t0)
    return cpu


def pids_of(server, prefix):
    wineserver = prefix_wineserver(prefix)
    return [server.proc.pid] + ([wineserver] if wineserver else [])


def one_gauge(panelhost, module, work, prefix):
    """serve MODULE with its page open: CPU, and click -> painted."""
    served = os.path.join(work, "served.gau")
    shutil.copyfile(module, served)
    server = Server(panelhost, served, "--scale", "4")
    driver = None
    try:
        server.wait_for("the first frames", lambda s: s["frame_count"] > 5)
        driver = browser(os.path.join(work, "profile-one"), work)
        page = Page(driver, server)
        driver.get(server.url)
        while page.picture() <= 0:
            time.sleep(0.05)
        page.js(LISTEN)
        time.sleep(2)
        cpu = cpu_and_switches(server, pids_of(server, prefix), WINDOW)
        img = driver.find_element(By.ID, "frame")
        latencies = []
        for k in range(CLICKS):
            n = len(page.js("return bench.downs"))
            point = GPS if k % 2 == 0 else NAV
            ActionChains(driver).move_to_element_with_offset(img, *page.offset(*point)).click().perform()
            deadline = time.time() + 3
            while time.time() < deadline:
                downs, paints = page.js("return [bench.downs, bench.paints]")
                if len(downs) > n:
                    after = [at for at, _ in paints if at > downs[n]]
                    if after:
                        latencies.append(after[0] - downs[n])
                        break
                time.sleep(0.01)
        return cpu, latencies
    finally:
        if driver is not None:
            driver.quit()
        server.stop()


def panel(panelhost, module, work, prefix):
    """serve --panel of 10 gauges: CPU without and with the page, and a
    click on one gauge -> its picture shown."""
    folder = os.path.join(work, "panel")
    os.makedirs(folder)
    shutil.copyfile(module, os.path.join(folder, NAME + ".gau"))
    cfg = panel_cfg(folder)
    server = Server(panelhost, None, panel=cfg)
    driver = None
    try:
        deadline = time.time() + 60
        while True:
            status, s = server.json("GET", "/panel/state")
            if all(g.get("frame_count", 0) > 5 for g in s["gauges"]):
                break
            if time.time() > deadline:
                raise RuntimeError("the panel's gauges did not start: %s" % s)
            time.sleep(0.1)
        pids = pids_of(server, prefix)
        no_page = cpu_and_switches(server, pids, WINDOW)
        driver = browser(os.path.join(work, "profile-panel"), work)
        driver.set_window_size(1400, 1200)  # the whole window in view
        driver.get(server.url)
        while not driver.execute_script(
                "return [...document.querySelectorAll('.gauge canvas')].length === %d && "
                "[...document.querySelectorAll('.gauge canvas')].every((c) => c.dataset.picture !== undefined)"
                % GAUGES):
            time.sleep(0.05)
        driver.execute_script(PANEL_LISTEN)
        time.sleep(2)
        with_page = cpu_and_switches(server, pids, WINDOW)
        stage = driver.find_element(By.ID, "stage")
        w, h = stage.size["width"], stage.size["height"]
        zoom = driver.execute_script("return zoom")
        latencies = []
        for k in range(CLICKS):
            gauge = k % GAUGES
            x0, y0 = 40 + 400 * (gauge % 2), 40 + 120 * (gauge // 2)
            # GPS and NAV in turn: each click changes what every gauge shows.
            px, py = GPS if k % 2 == 0 else NAV
            n = len(driver.execute_script("return bench.downs"))
            ActionChains(driver).move_to_element_with_offset(
                stage, int((x0 + px) * zoom - w / 2), int((y0 + py) * zoom - h / 2)).click().perform()
            deadline = time.time() + 3
            while time.time() < deadline:
                downs, shown = driver.execute_script("return [bench.downs, bench.shown]")
                if len(downs) > n:
                    after = [at for at, i in shown if at > downs[n] and i == str(gauge)]
                    if after:
                        latencies.append(after[0] - downs[n])
                        break
                time.sleep(0.01)
        return no_page, with_page, latencies
    finally:
        if driver is not None:
            driver.quit()
        server.stop()


def median_max(latencies):
    if not latencies:
        return "none painted"
    return "%.1f / %.1f ms (%d)" % (statistics.median(latencies), max(latencies), len(latencies))


def main():
    panelhost = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "panelhost")
    module = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", NAME + ".gau")
    prefix = os.environ.get("PANELHOST_WINEPREFIX",
                            os.path.join(os.path.dirname(os.path.abspath(panelhost)), "wineprefix"))
    work = tempfile.mkdtemp(prefix="bench-panel-")
    try:
        print("%d cores, load %.1f" % (os.cpu_count(), os.getloadavg()[0]), flush=True)
        one, one_clicks = one_gauge(panelhost, module, work, prefix)
        no_page, with_page, panel_clicks = panel(panelhost, module, work, prefix)
        print()
        print("(CPU as a share of one core: panelhost.exe + wineserver, over %.0f s;"
              " panelhost.exe's thread switches a second)" % WINDOW)

        def cpu(c):
            return "%.2f%%%s, %.0f switches/s" % (c, split(c), c.switches)
        print("%-52s %s" % ("serve, 1 gauge, its page open", cpu(one)))
        print("%-52s %s" % ("serve --panel, %d gauges, no page" % GAUGES, cpu(no_page)))
        print("%-52s %s" % ("serve --panel, %d gauges, the page open" % GAUGES,
                            "%s (%.1f times the one gauge's)" % (cpu(with_page), with_page / one if one else 0)))
        print("%-52s %s" % ("click -> painted, 1 gauge's page: median / max", median_max(one_clicks)))
        print("%-52s %s" % ("click -> painted, the panel's page: median / max", median_max(panel_clicks)))
        print("load after %.1f" % os.getloadavg()[0])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
