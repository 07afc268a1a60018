"""serve --panel's page in a real browser (Debian's Chromium, headless):
the test panel's Window00 live, one gauge dragged, one resized by its
corner, one moved with the arrow keys, an overlap shown as it happens and
undone, the change shown as a diff and saved; panel.cfg compared byte for
byte with what it must be, the backup present, nothing left to save after;
a save over a file that is not the one the page read is refused on the
page with nothing written; a click on one gauge lights the other; the
regions outlined on request, and Enter on a region's button a click at its
centre. The page's picture is kept as WORK_DIR/live_panel.png.

usage: panel_browser_test.py PANELHOST BUILD_DIR WORK_DIR
"""

import os
import shutil
import sys
import tempfile

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from browser_test import browser, wait  # noqa: E402
from harness.server import Server  # noqa: E402
from panel_api_test import OURS, PANEL_CFG, make_sim  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


class PanelPage:
    def __init__(self, driver):
        self.driver = driver

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def gauge(self, n):
        return self.driver.find_element(By.ID, "gauge-%d" % n)

    def box(self, n):
        """The gauge's box as the page places it, in design pixels."""
        return tuple(self.js("const b = boxOf(shown.gauges[arguments[0]]);"
                             "return [b.x, b.y, b.width, b.height];", n))

    def text(self, id):
        return self.driver.find_element(By.ID, id).text

    def drag(self, element, dx, dy):
        ActionChains(self.driver).move_to_element(element).click_and_hold().move_by_offset(dx, dy) \
            .release().perform()


def main():
    panelhost, build, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sim, cfg = make_sim(build, work)
    panel_dir = os.path.dirname(cfg)
    server = Server(panelhost, None, "--window", "0", panel=cfg)
    profile = tempfile.mkdtemp(prefix="panel-chromium-")
    driver = None
    try:
        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        driver = browser(profile, downloads)
        page = PanelPage(driver)
        driver.get(server.url)
        # Every live gauge shows its picture; the crashing one its fault,
        # the missing one its reason.
        wait("the gauges' pictures", lambda: page.js(
            "return [0, 1, 2].every((n) => { const c = document.querySelector('#gauge-' + n + ' canvas');"
            " return c && c.dataset.picture !== undefined && c.width > 0; })"), seconds=60)
        wait("the fault on gauge03", lambda: "crashed" in page.gauge(3).get_attribute("title"), seconds=60)
        check("Nowhere.gau is in neither" in page.gauge(4).get_attribute("title"), "gauge04's reason: %r" % page.gauge(4).get_attribute("title"))
        zoom = page.js("return zoom")
        check(zoom == 1, "the page's zoom for a 640 px window: %s" % zoom)

        # Placing: drag gauge00 by (20, 10); gauge01's corner by 84 px (the
        # aspect kept); gauge02 three right and two down by the keys.
        driver.find_element(By.ID, "place").click()
        page.drag(page.gauge(0), 20, 10)
        check(page.box(0) == (30, 20, 168, 40), "gauge00 dragged to %s" % (page.box(0),))
        # An overlap, shown as it happens, and undone.
        check(page.text("findings") == "", "findings before the overlap: %r" % page.text("findings"))
        page.drag(page.gauge(0), 0, 50)
        check("gauge01 overlaps gauge00" in page.text("findings") and "overlap" in page.gauge(1).get_attribute("class"),
              "the overlap not shown: %r" % page.text("findings"))
        driver.find_element(By.ID, "undo").click()
        check(page.box(0) == (30, 20, 168, 40) and page.text("findings") == "",
              "undo: gauge00 at %s, findings %r" % (page.box(0), page.text("findings")))

        page.drag(page.gauge(1), 0, 0)  # selects it: its corners show
        page.drag(page.gauge(1).find_element(By.CSS_SELECTOR, ".handle.se"), 84, 0)
        check(page.box(1) == (10, 80, 336, 80), "gauge01 resized to %s" % (page.box(1),))
        page.drag(page.gauge(2), 0, 0)
        body = driver.find_element(By.TAG_NAME, "body")
        for key in [Keys.ARROW_RIGHT] * 3 + [Keys.ARROW_DOWN] * 2:
            body.send_keys(key)
        check(page.box(2) == (303, 12, 120, 120), "gauge02 moved by the keys to %s" % (page.box(2),))

        # Save: the diff first, nothing written until confirmed.
        driver.find_element(By.ID, "save").click()
        wait("the diff", lambda: page.text("diff"))
        diff = page.text("diff")
        for line in ["-gauge00=%s, 10, 10" % OURS, "+gauge00=%s, 30, 20" % OURS,
                     "+gauge01=%s, 10, 80, 336, 80   // the copy, caf\u00e9" % OURS,
                     "+gauge02=Ostrander_Fuel!Ostrander_Fuel_Selector, 303, 12"]:
            check(line in diff, "the diff lacks %r:\n%s" % (line, diff))
        with open(cfg, "rb") as f:
            check(f.read() == PANEL_CFG, "the file changed before the save was confirmed")
        driver.find_element(By.ID, "confirm").click()
        wait("the save's answer", lambda: not page.text("written") == "")
        want = (PANEL_CFG.replace(b", 10, 10\r\n", b", 30, 20\r\n", 1)
                .replace(b", 10, 80, 252, 60   //", b", 10, 80, 336, 80   //")
                .replace(b"Selector, 300, 10\r\n", b"Selector, 303, 12\r\n"))
        with open(cfg, "rb") as f:
            saved = f.read()
        check(saved == want, "panel.cfg after the save:\n%r\nexpected\n%r" % (saved, want))
        check("gauge00=%s, 30, 20" % OURS in page.text("written"), "what the file says now: %r" % page.text("written"))
        backups = sorted(set(os.listdir(panel_dir)) - {"panel.cfg", "panel_background.bmp"})
        check(len(backups) == 1, "the backups: %s" % backups)
        if backups:
            with open(os.path.join(panel_dir, backups[0]), "rb") as f:
                check(f.read() == PANEL_CFG, "the backup is not the file as it was")
        # The window laid out again from the file: nothing left to save.
        wait("the page laid out from the saved file", lambda: page.js(
            "return shown.gauges[0].x === 30 && shown.gauges[2].y === 12"), seconds=30)
        check(not driver.find_element(By.ID, "save").is_enabled(), "Save offered with nothing to save")

        # A file that is not the one the page read: refused, nothing written.
        page.js("shown.fingerprint = '0000000000000000'")
        page.drag(page.gauge(2), 0, 0)
        body.send_keys(Keys.ARROW_LEFT)
        driver.find_element(By.ID, "save").click()
        # The diff may be shown first: the write is what the file refuses.
        wait("the diff or the refusal", lambda: page.js("return !document.getElementById('saving').hidden")
             or "changed by someone else" in page.text("notice"))
        if page.js("return !document.getElementById('saving').hidden"):
            driver.find_element(By.ID, "confirm").click()
        wait("the refusal", lambda: "changed by someone else" in page.text("notice"))
        with open(cfg, "rb") as f:
            check(f.read() == want, "the refused save wrote")
        check(sorted(set(os.listdir(panel_dir)) - {"panel.cfg", "panel_background.bmp"}) == backups,
              "the refused save left a file")

        # Flying again: a click on gauge00's GPS lights the copy.
        driver.find_element(By.ID, "undo").click()
        driver.find_element(By.ID, "place").click()
        stage = driver.find_element(By.ID, "stage")
        # Offsets from the stage's centre, the window 640 x 200 at zoom 1.
        ActionChains(driver).move_to_element_with_offset(stage, 30 + 83 - 320, 20 + 20 - 100).click().perform()
        wait("the copy lit", lambda: page.js(
            "return latest.gauges[1].vars['0x350'] === 1"), seconds=30)
        wait("the table's readers", lambda: "gauge00" in page.text("vars") and "gauge01" in page.text("vars"))

        # The regions, outlined on request, are buttons: Enter on one clicks
        # at its centre, in the window's pixels.
        driver.find_element(By.ID, "outline").click()
        check("outlining" in body.get_attribute("class"), "the regions not outlined")
        regions = driver.find_elements(By.CSS_SELECTOR, "button.region")
        labels = [r.get_attribute("aria-label") for r in regions]
        check(sum(1 for l in labels if l.startswith("gauge01 ")) == 2 and any(l.startswith("gauge02 ") for l in labels),
              "the regions' buttons: %s" % labels)
        page.js("window.sent = []; const f = window.fetch; window.fetch = (u, o) => {"
                " if (o && o.method === 'POST') sent.push([u, JSON.parse(o.body)]); return f(u, o); }")
        third = [r for r, l in zip(regions, labels) if l.startswith("gauge01 ") and "0x10174" in l]
        check(third, "no button for gauge01's third key: %s" % labels)
        if third:
            want = page.js("const r = latest.gauges[1].regions.find((r) => r.does.includes('0x10174'));"
                           "return [r.x + Math.floor(r.width / 2), r.y + Math.floor(r.height / 2)]")
            third[0].send_keys(Keys.ENTER)
            wait("the region's click sent", lambda: page.js("return sent.length") > 0)
            sent = page.js("return sent")
            check(sent[0] == ["/panel/click", {"x": want[0], "y": want[1]}] and 80 <= want[1] < 160,
                  "Enter on the region sent %s, expected a click at %s" % (sent, want))
        driver.set_window_size(1280, 800)
        page.js("document.activeElement.blur(); window.scrollTo(0, 0)")
        driver.save_screenshot(os.path.join(work, "live_panel.png"))
    finally:
        if driver:
            driver.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)
    print("every check passed")


if __name__ == "__main__":
    main()
