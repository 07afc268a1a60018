"""The viewer in a real browser: Debian's Chromium, headless, through
chromium-driver. Clicks the GPS key on the page and sees the variable and
the lit key; switches night on and sees the strip dim; sees the click's sound
and event in the trace pane; replaces the module file with another gauge and
sees the page show it. Saves the page as PREVIEW_DIR/viewer.png. Then a
module that crashes: the page shows the error, and the restart button.

usage: browser_test.py PANELHOST MODULE OTHER_MODULE CRASHING_MODULE WORK_DIR PREVIEW_DIR
"""

import io
import os
import shutil
import sys
import tempfile
import time

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from serve_support import Server, replace_file

SCALE = 4
# Background pixels: the GPS key spans x 67 to 99 and the third key x 123 to
# 155, both y 4 to 36; (83, 20) is inside the selector's region.
GPS_KEY = (67, 4, 100, 37)
THIRD_KEY = (123, 4, 156, 37)
GPS_POINT = (83, 20)


def wait(what, predicate, seconds=30):
    deadline = time.time() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


# The test is hermetic: the browser reaches nothing but the server under
# test. Its background services (updates, sync, safe browsing, metrics,
# reporting, optimisation hints, field trials) are switched off, and every
# name it might still look up resolves to nothing, bar the loopback address.
HERMETIC = [
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-default-apps", "--disable-extensions", "--disable-domain-reliability",
    "--disable-client-side-phishing-detection", "--disable-breakpad",
    "--disable-component-extensions-with-background-pages", "--no-default-browser-check",
    "--no-first-run", "--no-pings", "--metrics-recording-only",
    "--safebrowsing-disable-auto-update", "--disable-field-trial-config",
    "--disable-features=OptimizationHints,MediaRouter,Translate,AutofillServerCommunication,"
    "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions,DialMediaRouteProvider",
    "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
]


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in HERMETIC + ["--headless=new", "--disable-gpu", "--force-device-scale-factor=1",
                           "--window-size=1500,1000", "--user-data-dir=" + profile]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The driver listens on the loopback address only, and Selenium reaches
    # it there, by address rather than by a name to look up.
    service = Service("/usr/bin/chromedriver", service_args=["--allowed-ips=127.0.0.1"])
    return webdriver.Chrome(service=service, options=options)


class Page:
    def __init__(self, driver, server):
        self.driver = driver
        self.server = server

    def screenshot(self):
        return Image.open(io.BytesIO(self.driver.get_screenshot_as_png())).convert("RGB")

    def gauge_pixels(self, shot, box):
        """The screenshot's pixels over a box of background pixels, one
        sample at the centre of each drawn block."""
        img = self.driver.find_element(By.ID, "frame")
        left, top = img.rect["x"], img.rect["y"]
        x0, y0, x1, y1 = box
        return [shot.getpixel((int(left + x * SCALE + SCALE // 2), int(top + y * SCALE + SCALE // 2)))
                for x in range(x0, x1) for y in range(y0, y1)]

    def var(self, id):
        rows = self.driver.find_elements(By.ID, "var-" + id)
        return rows[0].find_element(By.TAG_NAME, "input").get_attribute("value") if rows else None

    def frame_number(self):
        return int(self.driver.find_element(By.ID, "frame").get_attribute("data-frame") or -1)

    def load_number(self):
        return int(self.driver.find_element(By.ID, "frame").get_attribute("data-load") or -1)

    def fresh_shot(self):
        """A screenshot once the page shows a frame the server drew after
        everything done so far."""
        s = self.server.state()
        wait("a newer frame on the page", lambda: self.load_number() >= s["load_count"]
             and self.frame_number() > s["frame_count"])
        return self.screenshot()


def amber(p):
    r, g, b = p
    return r > 100 and r > g + 40 and b < 60


def main():
    panelhost, module, other, crashing, work, preview = sys.argv[1:7]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(preview, exist_ok=True)
    served = os.path.join(work, "served.gau")
    shutil.copyfile(module, served)

    server = Server(panelhost, served, "--scale", str(SCALE))
    profile = tempfile.mkdtemp(prefix="viewer-chromium-")
    driver = None
    try:
        driver = browser(profile)
        page = Page(driver, server)
        driver.get(server.url)
        wait("the variable table", lambda: page.var("0x350") == "0")
        wait("the picture", lambda: page.frame_number() > 0)
        wait("the click regions", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#outlines div")) == 2)

        before = page.fresh_shot()
        assert not any(amber(p) for p in page.gauge_pixels(before, GPS_KEY)), "GPS lit before the click"

        # A click on the GPS key, where the page shows it.
        img = driver.find_element(By.ID, "frame")
        dx = GPS_POINT[0] * SCALE + SCALE // 2 - img.size["width"] // 2
        dy = GPS_POINT[1] * SCALE + SCALE // 2 - img.size["height"] // 2
        ActionChains(driver).move_to_element_with_offset(img, dx, dy).click().perform()
        wait("0x350 to become 1 in the table", lambda: page.var("0x350") == "1")
        assert img.value_of_css_property("cursor") == "pointer", "no hand over the selector"

        lit = page.fresh_shot()
        share = sum(amber(p) for p in page.gauge_pixels(lit, GPS_KEY)) / len(page.gauge_pixels(lit, GPS_KEY))
        assert share > 0.3, "the GPS key is not lit amber in the screenshot (%.0f%% amber)" % (share * 100)

        # The trace pane: the click's sound and its event stand out.
        notable = driver.find_element(By.ID, "notable")
        wait("the click's sound in the trace pane", lambda: any(
            "Mirvoclick.wav" in li.text for li in notable.find_elements(By.CSS_SELECTOR, "li.sound")))
        wait("event 0x10347 in the trace pane", lambda: any(
            "0x10347" in li.text for li in notable.find_elements(By.CSS_SELECTOR, "li.event")))

        # Night: the strip dims; the keys' grey bodies fall to about a third.
        day = page.gauge_pixels(lit, THIRD_KEY)
        driver.find_element(By.ID, "night").click()
        wait("night in the state", lambda: server.state()["night"])
        night_shot = page.fresh_shot()
        night = page.gauge_pixels(night_shot, THIRD_KEY)
        ratios = sorted(sum(n) / sum(d) for d, n in zip(day, night) if sum(d) > 240)
        assert ratios and ratios[len(ratios) // 2] < 0.5, "the strip did not dim at night: %s" % ratios[:5]

        # Another gauge module in place of the file: its lamp is lit at rest.
        replace_file(served, other)
        wait("the page to show the second load", lambda: "load 2" in driver.find_element(By.ID, "status").text)
        assert server.state()["lamp"] == "shown", server.state()
        assert server.state()["night"] and page.var("0x350") == "1", "the reload lost the state"
        replaced = page.fresh_shot()
        changed = sum(a != b for a, b in zip(night, page.gauge_pixels(replaced, THIRD_KEY)))
        assert changed > 20, "the page does not show the new module (%d pixels changed)" % changed

        driver.find_element(By.ID, "outline").click()
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(preview, "viewer.png"))

        # Variables through the table: edited in place, and added by hand.
        for id in ["0xa", "0x301"]:
            field = driver.find_element(By.CSS_SELECTOR, "#var-%s input" % id)
            field.clear()
            field.send_keys("1\n")
        server.wait_for("the lamp rule on the edited variables", lambda s: s["vars"]["0xa"] == 1
                        and s["vars"]["0x301"] == 1 and s["lamp"] == "hidden")
        driver.find_element(By.ID, "add-id").send_keys("0x999")
        driver.find_element(By.ID, "add-value").send_keys("2.5\n")
        wait("a variable added by hand in the table", lambda: page.var("0x999") == "2.5")

        # A build that crashes: its error on the page, the last good module
        # still running; restarted on it, the module stops, and the page
        # says so.
        replace_file(served, crashing)
        status = lambda: driver.find_element(By.ID, "status").text
        wait("the crash on the page", lambda: "gauge_update crashed" in status() and "running" in status())
        driver.find_element(By.ID, "restart").click()
        wait("the page to show the module stopped", lambda: "stopped" in status()
             and "faulted" in driver.find_element(By.ID, "frame").get_attribute("class"))
        assert server.running(), "the server stopped"
        print("viewer: clicked, lit, dimmed, traced and reloaded; page saved as viewer.png")
    finally:
        if driver is not None:
            driver.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
