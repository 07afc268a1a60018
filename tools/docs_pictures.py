"""Draws the pictures docs/ shows, from what the code draws now, into OUT:

  contact_sheet.png   every state of the gauge (panelhost preview)
  diff_lamp_pixel.png diff's picture of a module one lamp pixel away from
                      the gauge (panelhost diff -o, 0xa_0x301_set.diff.png)
  panel_window.png    the test aircraft's Window00 with the gauge placed at
                      240, 120, 252, 60 (panelhost panel, on a copy of
                      tests/install/sim with the gauge line added)
  live_page.png       the live page (panelhost serve, headless Chromium at
                      1280 x 800) after a click on GPS
  live_panel.png      the live panel (panelhost serve --panel) of the same
                      window, our gauge selected for placing after a click
                      on its GPS

`make docs-pictures` writes them into docs/; the test docs.pictures draws
them into a folder of its own and compares (see tests/docs/pictures_test.py).

usage: docs_pictures.py PANELHOST GAUGE DIFF_MODULE SIM_DIR OUT_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "viewer"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

# The gauge line the panel picture shows, as `install --at 240,120` at 1.5
# times the size puts it.
GAUGE_LINE = "gauge04=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS, 240, 120, 252, 60"
# The live page's parts whose content changes from run to run: the load's
# time and frame count, and the frames the sounds, events and calls carry.
LIVE_PARTS = ("status", "notable", "trace", "trace-status")
PAGE_SIZE = (1280, 800)
PICTURES = ("contact_sheet.png", "diff_lamp_pixel.png", "panel_window.png", "live_page.png", "live_panel.png")
# The live panel page's parts whose content changes: its status line.
PANEL_PARTS = ("status",)


def run(command, codes=(0,), cwd=None):
    r = subprocess.run(command, capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL, cwd=cwd)
    if r.returncode not in codes:
        raise SystemExit("docs_pictures: %s exited %d:\n%s%s" % (" ".join(command), r.returncode, r.stdout, r.stderr))


def contact_sheet(panelhost, gauge, work, out):
    run([panelhost, "preview", gauge, os.path.join(work, "preview")])
    shutil.copyfile(os.path.join(work, "preview", "contact_sheet.png"), os.path.join(out, "contact_sheet.png"))


def diff_picture(panelhost, gauge, other, work, out):
    # The picture names both modules: as docs/diff.md's command gives them,
    # relative to a folder of their own, the same from any checkout.
    names = [os.path.join("build", os.path.basename(gauge)), os.path.join("build", "fixtures", os.path.basename(other))]
    for source, name in zip((gauge, other), names):
        os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
        shutil.copyfile(source, os.path.join(work, name))
    run([panelhost, "diff", *names, "-o", "diff"], codes=(1,), cwd=work)
    shutil.copyfile(os.path.join(work, "diff", "0xa_0x301_set.diff.png"), os.path.join(out, "diff_lamp_pixel.png"))


def panel_picture(panelhost, gauge, sim, work, out):
    copy = os.path.join(work, "sim")
    shutil.copytree(sim, copy)
    cfg = os.path.join(copy, "SimObjects", "Airplanes", "Test_Plane", "panel", "panel.cfg")
    with open(cfg, "rb") as f:
        lines = f.read().split(b"\n")
    at = next(i for i, line in enumerate(lines) if line.startswith(b"gauge03="))
    lines.insert(at + 1, GAUGE_LINE.encode())
    with open(cfg, "wb") as f:
        f.write(b"\n".join(lines))
    run([panelhost, "panel", cfg, "--window", "0", "--module", gauge, "-o", os.path.join(work, "panel")])
    shutil.copyfile(os.path.join(work, "panel", "window00.png"), os.path.join(out, "panel_window.png"))


def save_with_parts(driver, page, picture, parts):
    """Saves the browser's picture as PICTURE; returns the boxes of the
    elements named in PARTS, as whole pixels."""
    driver.save_screenshot(picture)
    boxes = page.js("return arguments[0].map((id) => { const r = document.getElementById(id)"
                    ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })", list(parts))
    return [tuple(int(v) for v in b) for b in boxes]


def live_page(panelhost, gauge, work, out):
    """Takes the page's picture; returns the boxes (x0, y0, x1, y1) of its
    parts that change from run to run, as this page lays them out."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    import browser_test
    from harness.server import Server

    # Served as build/NAME from a folder of its own, so that the status
    # line names it as the README's command does.
    served = os.path.join("build", os.path.basename(gauge))
    os.makedirs(os.path.join(work, "build"), exist_ok=True)
    shutil.copyfile(gauge, os.path.join(work, served))
    here = os.getcwd()
    os.chdir(work)
    try:
        server = Server(panelhost, served, "--scale", str(browser_test.SCALE))
    finally:
        os.chdir(here)
    profile = tempfile.mkdtemp(prefix="docs-chromium-")
    driver = None
    try:
        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        driver = browser_test.browser(profile, downloads)
        page = browser_test.Page(driver, server)
        driver.get(server.url)
        page.viewport(*PAGE_SIZE)
        browser_test.wait("the variable table", lambda: page.var("0x350") == "0")
        browser_test.wait("the picture", lambda: page.picture() > 0)
        img = driver.find_element(By.ID, "frame")
        ActionChains(driver).move_to_element_with_offset(img, *page.offset(*browser_test.GPS_POINT)).click().perform()
        browser_test.wait("0x350 to become 1", lambda: page.var("0x350") == "1")
        browser_test.wait("the click's sound on the page", lambda: "PlaySoundA" in page.text("notable"))
        browser_test.wait("the click's answer on the page", lambda: "sounds" in page.text("lastclick"))
        page.shows_latest()
        page.js("document.activeElement.blur(); window.scrollTo(0, 0)")
        # The pointer over a heading, so that no control shows it hovered.
        ActionChains(driver).move_to_element(driver.find_element(By.ID, "vars-title")).perform()
        page.rendered()
        return save_with_parts(driver, page, os.path.join(out, "live_page.png"), LIVE_PARTS)
    finally:
        if driver:
            driver.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


def live_panel(panelhost, gauge, sim, work, out):
    """Takes the live panel page's picture, of the panel panel_picture
    draws; returns the boxes of its parts that change from run to run."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    import browser_test
    from harness.server import Server

    # Served from a folder of its own as build/sim/..., as the README says.
    copy = os.path.join(work, "live", "build", "sim")
    shutil.copytree(sim, copy)
    shutil.copyfile(gauge, os.path.join(copy, "Gauges", os.path.basename(gauge)))
    cfg = os.path.join("build", "sim", "SimObjects", "Airplanes", "Test_Plane", "panel", "panel.cfg")
    path = os.path.join(work, "live", cfg)
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    at = next(i for i, line in enumerate(lines) if line.startswith(b"gauge03="))
    lines.insert(at + 1, GAUGE_LINE.encode())
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))
    here = os.getcwd()
    os.chdir(os.path.join(work, "live"))
    try:
        server = Server(panelhost, None, "--window", "0", panel=cfg)
    finally:
        os.chdir(here)
    profile = tempfile.mkdtemp(prefix="docs-chromium-")
    driver = None
    try:
        driver = browser_test.browser(profile, work)
        page = browser_test.Page(driver, server)
        driver.get(server.url)
        page.viewport(*PAGE_SIZE)
        live = "document.querySelector('.gauge:not(.outlined) canvas')"
        browser_test.wait("the gauge's picture", lambda: page.js(
            "const c = %s; return c && c.dataset.picture !== undefined && c.width > 0" % live), seconds=60)
        # GPS, at 1.5 times the gauge's size, at its place in the window.
        stage = driver.find_element(By.ID, "stage")
        ActionChains(driver).move_to_element_with_offset(
            stage, 240 + int(83 * 1.5) - 320, 120 + 30 - 100).click().perform()
        browser_test.wait("GPS lit", lambda: page.js(
            "return latest.vars.some((v) => v.id === '0x350' && v.value === 1)"))
        pictures = page.js("return latest.gauges.map((g) => g.live ? (g.pictures || 0) : -1)")
        browser_test.wait("the lit picture shown", lambda: page.js(
            "return pictures.every((p, n) => p.count % 1000000 >= arguments[0][n])", pictures))
        driver.find_element(By.ID, "place").click()
        gauge_el = driver.find_element(By.CSS_SELECTOR, ".gauge:not(.outlined)")
        ActionChains(driver).move_to_element(gauge_el).click_and_hold().release().perform()
        page.js("document.activeElement.blur(); window.scrollTo(0, 0)")
        ActionChains(driver).move_to_element(driver.find_element(By.ID, "window-title")).perform()
        page.rendered()
        return save_with_parts(driver, page, os.path.join(out, "live_panel.png"), PANEL_PARTS)
    finally:
        if driver:
            driver.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


def draw(panelhost, gauge, other, sim, out):
    """Draws every picture into OUT; returns, by picture, the boxes of the
    parts of a browser's picture that change from run to run."""
    os.makedirs(out, exist_ok=True)
    panelhost, gauge, other, sim = (os.path.abspath(p) for p in (panelhost, gauge, other, sim))
    work = tempfile.mkdtemp(prefix="docs-pictures-")
    try:
        contact_sheet(panelhost, gauge, work, out)
        diff_picture(panelhost, gauge, other, work, out)
        panel_picture(panelhost, gauge, sim, work, out)
        return {"live_page.png": live_page(panelhost, gauge, work, out),
                "live_panel.png": live_panel(panelhost, gauge, sim, work, out)}
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip().splitlines()[-1])
    draw(*sys.argv[1:6])
    for name in PICTURES:
        print("docs_pictures: %s" % os.path.join(sys.argv[5], name))
