"""The viewer in a real browser: Debian's Chromium, headless, through
chromium-driver.

- pushing: the page gets everything on its live feed and asks for nothing
  again; each change of the picture is shown;
- clicks: placed at the pixel pointed at, many in quick succession, none
  lost and none at (0, 0); a click that cannot be placed is refused on the
  page and never sent; the hand over the regions;
- keyboard: the click regions are reached with Tab and pressed with Enter;
  the inputs are labelled;
- the add-variable form refuses an empty and an out-of-range value beside
  it;
- the trace: paused and resumed, filtered by text and by kind, kept where
  it was scrolled to, downloaded, shown on a page that paints no frames;
  sounds and events carry their frame; a page opened afresh gets the recent
  history;
- night dims the strip;
- notices: a new build loaded, a new build that fails (the last good one
  runs on), the server stopped (the page greys and disables its controls)
  and back (the page reconnects by itself, its state fresh);
- the page's content-security policy refuses nothing it has (no inline
  script, style or handler: the console says so when it does);
- the layout at 800 x 600 has no horizontal scroll; the page is saved as
  PREVIEW_DIR/viewer.png (1280 x 800) and viewer-800x600.png;
- the gauge in words beside the picture: what it is, NAV or GPS lit, the
  lamp lit or off, the electrical failure; a line for each click region in
  the gauge's terms; a failure key refused or taken as the command line
  would; every input's placeholder shown whole; once the
  server stops, the status line no longer says the module runs;
- drawn at a size of its own (serve --size), a click on a drawn pixel of a
  button is a click on that button, the regions are outlined where they
  are drawn, and the session recorded replays with `panelhost run`.

usage: browser_test.py PANELHOST MODULE OTHER_MODULE CRASHING_MODULE WORK_DIR PREVIEW_DIR
"""

import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness.server import Server, replace_file  # noqa: E402

SCALE = 4
# Background pixels: the GPS key spans x 67 to 99 and the third key x 123 to
# 155, both y 4 to 36; the selector's region is x 9 to 98, y 4 to 41.
GPS_KEY = (67, 4, 100, 37)
THIRD_KEY = (123, 4, 156, 37)
GPS_POINT = (83, 20)
SELECTOR = (9, 4, 99, 42)


def wait(what, predicate, seconds=30):
    """Waits until `predicate()` holds and returns its value; a test waits
    on what it needs, never for a while."""
    try:
        return WebDriverWait(None, seconds, poll_frequency=0.05).until(lambda _: predicate())
    except TimeoutException:
        raise AssertionError("timed out waiting for " + what) from None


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


def browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in HERMETIC + ["--headless=new", "--disable-gpu", "--force-device-scale-factor=1",
                           "--window-size=1280,800", "--user-data-dir=" + profile]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The console, read for the content-security policy's refusals.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    # The driver listens on the loopback address only, and Selenium reaches
    # it there, by address rather than by a name to look up.
    service = Service("/usr/bin/chromedriver", service_args=["--allowed-ips=127.0.0.1"])
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


class Page:
    def __init__(self, driver, server):
        self.driver = driver
        self.server = server

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def viewport(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        wait("the viewport at %d x %d" % (width, height),
             lambda: self.js("return [innerWidth, innerHeight]") == [width, height])
        self.rendered()

    def rendered(self):
        """Returns once the page has rendered a frame with what it holds now:
        the second animation frame from now comes after a frame was drawn."""
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()))")

    def screenshot(self):
        return Image.open(io.BytesIO(self.driver.get_screenshot_as_png())).convert("RGB")

    def gauge_pixels(self, shot, box):
        """The screenshot's pixels over a box of background pixels, one
        sample at the centre of each drawn block."""
        r = self.js("const b = document.getElementById('frame').getBoundingClientRect();"
                    "return [b.left, b.top];")
        left, top = r
        x0, y0, x1, y1 = box
        return [shot.getpixel((int(left + x * SCALE + SCALE // 2), int(top + y * SCALE + SCALE // 2)))
                for x in range(x0, x1) for y in range(y0, y1)]

    def var(self, id):
        rows = self.driver.find_elements(By.ID, "var-" + id)
        return rows[0].find_element(By.TAG_NAME, "input").get_attribute("value") if rows else None

    def picture(self):
        return int(self.js("return Number(document.getElementById('frame').dataset.picture || -1)"))

    def shows_latest(self):
        """Waits until the page has painted the server's latest picture."""
        s = self.server.state()
        wait("picture %d on the page" % s["pictures"], lambda: self.picture() >= s["pictures"])
        self.rendered()

    def text(self, id):
        return self.driver.find_element(By.ID, id).text

    def offset(self, x, y):
        """Offsets from the picture's centre to a background pixel's centre."""
        img = self.driver.find_element(By.ID, "frame")
        return (x * SCALE + SCALE // 2 - img.size["width"] // 2,
                y * SCALE + SCALE // 2 - img.size["height"] // 2)

    def refused_by_policy(self):
        """The console's lines since the last look that say the page's
        content-security policy refused something (an inline style or
        script, a handler in the markup)."""
        return [e["message"] for e in self.driver.get_log("browser")
                if "Content Security Policy" in e["message"] or "Content-Security-Policy" in e["message"]]

    def resources_fetched(self):
        return self.js("return performance.getEntriesByType('resource').map((e) => e.name)")


def amber(p):
    r, g, b = p
    return r > 100 and r > g + 40 and b < 60


def clicks_recorded(server):
    status, _, text = server.request("GET", "/scenario")
    assert status == 200
    return re.findall(r"^click (\w+) (-?\d+) (-?\d+)$", text.decode(), re.M)


def check_pushing(page, server):
    # Every change of the picture reaches the page, pushed: each change is
    # awaited on the page before the next is made.
    for n in range(6):
        server.json("POST", "/vars", {"0x350": n % 2})
        server.wait_for("the change in the state", lambda s: s["vars"]["0x350"] == n % 2)
        page.shows_latest()
    s = server.state()
    assert page.picture() == s["pictures"], (page.picture(), s["pictures"])


def check_clicks(page, server, driver):
    img = driver.find_element(By.ID, "frame")
    # The hand over the selector's region, nowhere else.
    ActionChains(driver).move_to_element_with_offset(img, *page.offset(*GPS_POINT)).perform()
    wait("a hand over the selector", lambda: img.value_of_css_property("cursor") == "pointer", 10)
    ActionChains(driver).move_to_element_with_offset(img, *page.offset(110, 20)).perform()
    wait("no hand between the keys", lambda: img.value_of_css_property("cursor") == "default", 10)

    # Many clicks in quick succession, each at its own pixel, the picture
    # changing under them.
    before = len(clicks_recorded(server))
    points = [(9 + (n * 7) % 90, 4 + (n * 5) % 36) for n in range(24)] + \
             [(1 + (n * 13) % 166, 1 + (n * 3) % 38) for n in range(16)]
    chain = ActionChains(driver)
    for x, y in points:
        chain.move_to_element_with_offset(img, *page.offset(x, y)).click()
    start = server.state()["vars"]["0x350"]
    chain.perform()
    wait("every click in the recording", lambda: len(clicks_recorded(server)) >= before + len(points))
    got = clicks_recorded(server)[before:]
    assert [(int(x), int(y)) for _, x, y in got] == points, "clicks not where they were made: %s" % got
    in_selector = sum(SELECTOR[0] <= x < SELECTOR[2] and SELECTOR[1] <= y < SELECTOR[3] for x, y in points)
    server.wait_for("the selector's toggles", lambda s: s["vars"]["0x350"] == (start + in_selector) % 2)

    # A click the page cannot place (no picture under it) is refused there.
    # Never sent: the page's actions go out in order on one feed and are
    # recorded in that order, so once a click placed after it is recorded,
    # it would have been recorded too.
    recorded = len(clicks_recorded(server))
    page.js("const c = document.getElementById('frame'), b = c.getBoundingClientRect();"
            "const w = c.style.width; c.style.width = '0px';"
            "c.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0,"
            " clientX: b.left + 5, clientY: b.top + 5}));"
            "c.style.width = w;")
    assert "could not be placed" in page.text("lastclick"), page.text("lastclick")
    ActionChains(driver).move_to_element_with_offset(img, *page.offset(110, 20)).click().perform()
    wait("the click placed after it", lambda: len(clicks_recorded(server)) > recorded)
    assert clicks_recorded(server)[recorded:] == [("left", "110", "20")], "an unplaced click was sent"


def check_keyboard(page, server, driver):
    # Every input is labelled.
    unlabelled = page.js(
        "return [...document.querySelectorAll('input, select')].filter((i) => !(i.labels && i.labels.length)"
        " && !i.getAttribute('aria-label')).map((i) => i.id || i.outerHTML)")
    assert not unlabelled, "inputs without a label: %s" % unlabelled
    page.js("document.activeElement.blur(); window.scrollTo(0, 0)")
    body = driver.find_element(By.TAG_NAME, "body")
    body.send_keys(Keys.TAB)
    for _ in range(40):
        if page.js("return document.activeElement.classList.contains('region')"):
            break
        driver.switch_to.active_element.send_keys(Keys.TAB)
    else:
        raise AssertionError("Tab never reached a click region")
    label = page.js("return document.activeElement.getAttribute('aria-label')")
    assert "mouse routine" in label or "event" in label, label
    before = server.state()["vars"]["0x350"]
    driver.switch_to.active_element.send_keys(Keys.ENTER)
    server.wait_for("Enter on the selector's region", lambda s: s["vars"]["0x350"] == 1 - before)
    # The second region: the third button, whose event carries its meaning.
    driver.switch_to.active_element.send_keys(Keys.TAB)
    label = page.js("return document.activeElement.getAttribute('aria-label')")
    assert "0x10174" in label and "third button" in label, label
    driver.switch_to.active_element.send_keys(Keys.ENTER)
    wait("the third button's event on the page", lambda: "0x10174" in page.text("lastclick"))


def check_add_form(page, server, driver):
    def submit(id, value):
        """The form's message once it has answered: a refusal at once, and
        "" once the server took the variable."""
        for field, text in [("add-id", id), ("add-value", value)]:
            f = driver.find_element(By.ID, field)
            f.clear()
            if text:
                f.send_keys(text)
        page.js("document.getElementById('add-error').textContent = 'waiting'")
        driver.find_element(By.ID, "add-value").send_keys("\n")

        def answered():
            text = page.js("return document.getElementById('add-error').textContent")
            return None if text == "waiting" else [text]
        return wait("the form's answer", answered)[0]

    assert "Give a value" in submit("0x998", ""), page.text("add-error")
    assert "out of range" in submit("0x100000000", "1"), page.text("add-error")
    assert "out of range" in submit("0x998", "1e999"), page.text("add-error")
    assert "0x998" not in server.state()["vars"], "a refused variable was set"
    assert submit("0x999", "2.5") == ""
    wait("a variable added by hand in the table", lambda: page.var("0x999") == "2.5")
    assert "the selector" in driver.find_element(By.ID, "var-0x350").text


def check_trace(page, server, driver, downloads):
    trace = driver.find_element(By.ID, "trace")
    wait("lines in the trace", lambda: len(trace.find_elements(By.TAG_NAME, "li")) > 20)
    notable = driver.find_element(By.ID, "notable")
    sounds = notable.find_elements(By.CSS_SELECTOR, "li.sound")
    assert sounds and re.match(r"\[\d+\] ", sounds[-1].text), "a sound without its frame"
    events = notable.find_elements(By.CSS_SELECTOR, "li.event")
    assert any("0x10347" in e.text and "toggle" in e.text for e in events), "the toggle's meaning"

    last_line = "return document.getElementById('trace').lastChild.textContent"

    # Scrolled up, it stays there while lines come in (each line names its
    # frame, so the last one differs once a frame's lines are shown).
    page.js("document.getElementById('trace').scrollTop = 0")
    last = page.js(last_line)
    wait("lines coming in", lambda: page.js(last_line) != last)
    assert page.js("return document.getElementById('trace').scrollTop") < 40, "the trace scrolled away"

    # Paused: the lines that come in are held, none shown; resumed: on again.
    driver.find_element(By.ID, "pause").click()
    last = page.js(last_line)
    wait("lines held while paused", lambda: re.search(r"Paused: [1-9]\d* new lines held", page.text("trace-status")))
    assert page.js(last_line) == last, "lines while paused"
    driver.find_element(By.ID, "pause").click()
    wait("lines after resuming", lambda: page.js(last_line) != last)

    # A page that paints no frames (one out of sight) still shows its lines:
    # they wait for a painted frame, or for a while at most. The second
    # change comes after every frame asked for before has gone.
    page.js("window.painting = requestAnimationFrame; window.requestAnimationFrame = () => 0")
    for n in range(2):
        last = page.js(last_line)
        wait("lines on a page that paints no frames (%d)" % n, lambda: page.js(last_line) != last)
    page.js("window.requestAnimationFrame = window.painting")

    # By text, and by kind.
    lines = "return [...document.querySelectorAll('#trace li')].map((l) => [l.className, l.textContent])"
    driver.find_element(By.ID, "filter").send_keys("gauge_draw")
    wait("only gauge_draw lines", lambda: (lambda shown: shown and all("gauge_draw" in t for _, t in shown))(
        page.js(lines)))
    driver.find_element(By.ID, "filter").clear()
    page.js("const f = document.getElementById('filter'); f.dispatchEvent(new Event('input'))")
    driver.find_element(By.CSS_SELECTOR, ".kind[value=call]").click()
    wait("no call lines", lambda: (lambda shown: shown and all(k != "call" for k, _ in shown))(page.js(lines)))
    driver.find_element(By.CSS_SELECTOR, ".kind[value=call]").click()

    # The trace keeps the latest lines only, a few seconds of frames: the
    # sounds of the clicks before may have gone on a busy machine. Two
    # clicks (the selector as it was) make two more just before saving.
    since = page.js("return traceLines.length ? traceLines[traceLines.length - 1].seq : 0")
    for _ in range(2):
        driver.execute_async_script("act('/click', {x: %d, y: %d, button: 'left'}).then(arguments[0])" % GPS_POINT)
    wait("the clicks' sounds in the trace", lambda: page.js(
        "return traceLines.filter((e) => e.kind === 'sound' && e.seq > arguments[0]).length", since) >= 2)
    driver.find_element(By.ID, "save-trace").click()
    path = os.path.join(downloads, "trace.txt")
    wait("the downloaded trace", lambda: os.path.exists(path) and os.path.getsize(path) > 0, 15)
    with open(path) as f:
        text = f.read()
    assert "gauge_draw" in text and "\tsound\t" in text, text[:300]

    # A page opened afresh gets the recent history.
    driver.refresh()
    wait("the history on a fresh page", lambda: any(re.match(r"\[\d+\] ", t) for t in page.js(
        "return [...document.querySelectorAll('#notable li.sound')].map((l) => l.textContent)")))
    wait("the variable table again", lambda: page.var("0x999") == "2.5")


def check_words(page, server, driver):
    """What the page says of the gauge follows its state: each change is
    made, then awaited in the words."""
    shown = lambda: page.text("shown")
    assert "NAV/GPS selector" in page.text("about"), page.text("about")
    help = [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#region-help li")]
    assert len(help) == 2 and "toggles NAV and GPS" in help[0] and "0x10174" in help[1] \
        and "third button" in help[1], help
    wait("GPS lit in words", lambda: "GPS lit" in shown() and "lamp off" in shown())
    server.json("POST", "/vars", {"0x0A": 1, "0x301": 1})
    wait("the lamp lit in words", lambda: "lamp lit" in shown() and "brightness only" in shown())
    # Where it is, as the server read it from the module's records.
    lamp = server.state()["lamp_at"]
    assert "It is the %d \u00d7 %d pixels at (%d, %d) of the gauge." % (
        lamp["width"], lamp["height"], lamp["x"], lamp["y"]) in shown(), shown()
    server.json("POST", "/vars", {"0x301": 0})
    wait("the lamp off in words", lambda: "lamp off" in shown() and "brightness" not in shown())
    driver.find_element(By.ID, "failure").click()
    wait("the failure in words", lambda: "neither NAV nor GPS lit (electrical failure" in shown())
    driver.find_element(By.ID, "failure").click()
    wait("GPS lit again in words", lambda: "GPS lit" in shown() and "failure" not in shown())
    server.json("POST", "/vars", {"0x0A": 0})
    server.wait_for("the lamp's conditions back at 0", lambda s: s["vars"]["0xa"] == 0)

    # A failure by its key, read by the server as the command line reads
    # it: 0 is refused with the forms it takes, 0x2 is taken and repaired.
    def fail(key):
        field = driver.find_element(By.ID, "fail-key")
        field.clear()
        field.send_keys(key + "\n")
    fail("0")
    wait("the refusal of key 0", lambda: "failure key from 1 to 0xffffffff" in page.text("fail-error"))
    assert page.text("fail-error") == ("There is no failure \u201c0\u201d: give electrical, or a "
                                       "failure key from 1 to 0xffffffff."), page.text("fail-error")

    # Each refusal the page's controls can meet, as the server gives it, in
    # the page's words: no API path, a sentence of its own.
    for path, body, words in [
            ("/failure", {"key": "hydraulic", "active": True},
             "There is no failure \u201chydraulic\u201d: give electrical, or a failure key from 1"),
            ("/vars", {"gps": 1}, "\u201cgps\u201d is not a variable's id (such as 0x350 or 848)."),
            ("/vars", {"0x350": "one"}, "The value of 0x350 must be a number, not \u201cone\u201d."),
            ("/click", {"x": 0.5, "y": 1}, "The point is not a pixel of the picture."),
            ("/click", {"x": 168, "y": 20}, "off the gauge, which is 168 x 40")]:
        status, answer = server.json("POST", path, body)
        assert status == 400, answer
        said = page.js("return sentence(reason({status: arguments[0], body: arguments[1]}))",
                       status, answer)
        assert words in said and path + ":" not in said and said.endswith("."), (answer, said)
    fail("0x2")
    server.wait_for("failure 0x2", lambda s: s["failures"] == ["0x2"])
    wait("failure 0x2 listed", lambda: "0x2" in page.text("failures") and page.text("fail-error") == "")
    driver.find_element(By.CSS_SELECTOR, "#failures button").click()
    server.wait_for("failure 0x2 repaired", lambda s: s["failures"] == [])

    # Each placeholder fits its field, in the field's own font.
    cut = page.js(
        "const c = document.createElement('canvas').getContext('2d');"
        "return [...document.querySelectorAll('input[placeholder]')].filter((i) => {"
        " const s = getComputedStyle(i); c.font = [s.fontStyle, s.fontWeight, s.fontSize, s.fontFamily].join(' ');"
        " const room = i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);"
        " return c.measureText(i.placeholder).width > room; }).map((i) => i.id)")
    assert not cut, "placeholders cut off: %s" % cut


def check_layout(page, server, driver, preview):
    driver.find_element(By.ID, "outline").click()
    page.js("document.activeElement.blur(); window.scrollTo(0, 0)")
    page.viewport(1280, 800)
    driver.save_screenshot(os.path.join(preview, "viewer.png"))
    page.viewport(800, 600)
    page.js("window.scrollTo(0, 0)")
    wide = page.js("const s = document.getElementById('scroller'), d = document.documentElement;"
                   "return [d.scrollWidth, d.clientWidth, s.scrollWidth, s.clientWidth]")
    assert wide[0] <= wide[1] and wide[2] <= wide[3], "a horizontal scroll at 800 x 600: %s" % wide
    driver.save_screenshot(os.path.join(preview, "viewer-800x600.png"))
    page.viewport(1280, 800)


def check_night(page, server, driver):
    page.shows_latest()
    day = page.gauge_pixels(page.screenshot(), THIRD_KEY)
    driver.find_element(By.ID, "night").click()
    server.wait_for("night in the state", lambda s: s["night"])
    page.shows_latest()
    night = page.gauge_pixels(page.screenshot(), THIRD_KEY)
    ratios = sorted(sum(n) / sum(d) for d, n in zip(day, night) if sum(d) > 240)
    assert ratios and ratios[len(ratios) // 2] < 0.5, "the strip did not dim at night: %s" % ratios[:5]
    return night


DRAWN = (300, 60)  # serve --size: another width and another aspect
ZOOM = 3  # and --scale: the page shows each drawn pixel as a 3 x 3 block


def drawn_columns(natural, drawn, first, count):
    """The drawn pixels that show background pixels [first, first + count):
    each drawn pixel shows the one under its centre."""
    shown = [x for x in range(drawn) if first <= (2 * x + 1) * natural // (2 * drawn) < first + count]
    return (shown[0], len(shown)) if shown else (0, 0)


def check_drawn_size(driver, panelhost, module, work):
    served = os.path.join(work, "drawn.gau")
    shutil.copyfile(module, served)
    server = Server(panelhost, served, "--size", "%dx%d" % DRAWN, "--scale", str(ZOOM))
    try:
        page = Page(driver, server)
        driver.get(server.url)
        wait("the picture", lambda: page.picture() > 0)
        wait("the click regions", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#regions button")) == 2)
        img = driver.find_element(By.ID, "frame")
        assert (img.size["width"], img.size["height"]) == (DRAWN[0] * ZOOM, DRAWN[1] * ZOOM), img.size
        # The outlines, against the drawing's rule worked out here: the
        # selector's region and the third button's.
        boxes = page.js(
            "const c = document.getElementById('frame').getBoundingClientRect();"
            "return [...document.querySelectorAll('#regions button')].map((b) => {"
            " const r = b.getBoundingClientRect();"
            " return [r.left - c.left, r.top - c.top, r.width, r.height]; })")
        for box, (x, y, w, h) in zip(boxes, [(9, 4, 90, 38), (122, 6, 34, 34)]):
            left, width = drawn_columns(168, DRAWN[0], x, w)
            top, height = drawn_columns(40, DRAWN[1], y, h)
            want = [v * ZOOM for v in (left, top, width, height)]
            assert [round(v) for v in box] == want, (box, want)

        def at(x, y):  # a drawn pixel's block's centre, from the picture's centre
            return (x * ZOOM + ZOOM // 2 - DRAWN[0] * ZOOM // 2, y * ZOOM + ZOOM // 2 - DRAWN[1] * ZOOM // 2)

        # The GPS key's background pixel 83, 20 is drawn at 149, 30 and the
        # third key's 139, 20 at 249, 30.
        ActionChains(driver).move_to_element_with_offset(img, *at(149, 30)).click().perform()
        wait("0x350 to become 1 in the table", lambda: page.var("0x350") == "1")
        ActionChains(driver).move_to_element_with_offset(img, *at(249, 30)).click().perform()
        wait("the third button's event on the page", lambda: "0x10174" in page.text("lastclick"))
        ActionChains(driver).move_to_element_with_offset(img, *at(290, 30)).click().perform()
        wait("a click right of the third key, in the recording", lambda: len(clicks_recorded(server)) == 3)
        got = [(int(x), int(y)) for _, x, y in clicks_recorded(server)]
        assert got == [(149, 30), (249, 30), (290, 30)], got
        assert page.var("0x350") == "1" and "no event" in page.text("lastclick"), page.text("lastclick")

        # The recording says the size its clicks are in, and replays.
        status, _, text = server.request("GET", "/scenario")
        assert status == 200 and re.search(r"^size 300 60$", text.decode(), re.M), text
        recorded = os.path.join(work, "drawn_session.txt")
        with open(recorded, "wb") as f:
            f.write(text)
        run = subprocess.run([panelhost, "run", module, recorded], capture_output=True, timeout=120)
        assert run.returncode == 0, (run.stdout, run.stderr)
    finally:
        server.stop()


def main():
    panelhost, module, other, crashing, work, preview = sys.argv[1:7]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(preview, exist_ok=True)
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    served = os.path.join(work, "served.gau")
    shutil.copyfile(module, served)

    server = Server(panelhost, served, "--scale", str(SCALE))
    profile = tempfile.mkdtemp(prefix="viewer-chromium-")
    driver = None
    try:
        driver = browser(profile, downloads)
        page = Page(driver, server)
        driver.get(server.url)
        wait("the variable table", lambda: page.var("0x350") == "0")
        wait("the picture", lambda: page.picture() > 0)
        wait("NAV lit in words", lambda: "NAV lit" in page.text("shown"))
        wait("the click regions", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#regions button")) == 2)
        page.shows_latest()
        refused = page.refused_by_policy()
        assert not refused, "the page's policy refused: %s" % refused
        shot = page.screenshot()
        assert not any(amber(p) for p in page.gauge_pixels(shot, GPS_KEY)), "GPS lit before the click"

        # A click on the GPS key, where the page shows it: lit amber.
        img = driver.find_element(By.ID, "frame")
        ActionChains(driver).move_to_element_with_offset(img, *page.offset(*GPS_POINT)).click().perform()
        wait("0x350 to become 1 in the table", lambda: page.var("0x350") == "1")
        page.shows_latest()
        lit = page.gauge_pixels(page.screenshot(), GPS_KEY)
        share = sum(amber(p) for p in lit) / len(lit)
        assert share > 0.3, "the GPS key is not lit amber in the screenshot (%.0f%% amber)" % (share * 100)
        check_words(page, server, driver)

        check_pushing(page, server)
        check_clicks(page, server, driver)
        check_keyboard(page, server, driver)
        check_add_form(page, server, driver)
        check_trace(page, server, driver, downloads)
        night = check_night(page, server, driver)

        # Another gauge module in place of the file: its lamp is lit at rest.
        server.json("POST", "/vars", {"0x350": 1})
        replace_file(served, other)
        wait("the notice of the new build", lambda: "new build was loaded" in page.text("notice"))
        wait("the page to show the second load", lambda: "load 2" in page.text("status"))
        s = server.state()
        assert s["lamp"] == "shown" and s["night"] and page.var("0x350") == "1", "the reload lost the state: %s" % s
        page.shows_latest()
        changed = sum(a != b for a, b in zip(night, page.gauge_pixels(page.screenshot(), THIRD_KEY)))
        assert changed > 20, "the page does not show the new module (%d pixels changed)" % changed
        check_layout(page, server, driver, preview)

        # A build that crashes: the notice says so and the last good module
        # runs on.
        replace_file(served, crashing)
        wait("the failed build's notice", lambda: "new build failed" in page.text("notice")
             and "last good build runs on" in page.text("notice"))
        assert "gauge_update crashed" in page.text("status") and "running" in page.text("status")

        # The server stops: the page greys, its controls off; a server back
        # on the port: the page comes back by itself, its state fresh.
        port = server.port
        server.stop()
        wait("the page to see the server stop", lambda: "server stopped" in page.text("notice"))
        wait("the status line to stop saying the module runs", lambda: "running" not in page.text("status")
             and "not reachable" in page.text("status"))
        assert page.js("return document.body.classList.contains('offline')")
        assert page.js("return document.getElementById('restart').disabled"
                       " && document.getElementById('night').disabled"), "controls left on"
        assert page.js("return getComputedStyle(document.getElementById('frame')).filter").startswith("grayscale")
        shutil.copyfile(module, served)
        server = Server(panelhost, served, "--scale", str(SCALE), port=port)
        page.server = server
        wait("the page to reconnect", lambda: "Reconnected" in page.text("notice"), 60)
        assert not page.js("return document.getElementById('restart').disabled")
        wait("the fresh state", lambda: "load 1" in page.text("status") and page.var("0x350") == "0")
        assert not page.js("return document.body.classList.contains('offline')")

        # Restart on a crashing build: the module stops, and the page says so.
        replace_file(served, crashing)
        wait("the failed build", lambda: "gauge_update crashed" in page.text("status"))
        driver.find_element(By.ID, "restart").click()
        wait("the page to show the module stopped", lambda: "stopped" in page.text("status")
             and page.js("return document.getElementById('frame').classList.contains('faulted')"))

        # Pushed, never polled: the page fetched nothing after itself.
        fetched = [u for u in page.resources_fetched() if re.search(r"/(state|frame\.png|trace|regions)", u)]
        assert not fetched, "the page polled: %s" % fetched[:5]
        refused = page.refused_by_policy()
        assert not refused, "the page's policy refused: %s" % refused
        assert server.running(), "the server stopped"
        server.stop()
        check_drawn_size(driver, panelhost, module, work)
        print("viewer: pushed, clicked, keyed, traced, reloaded, reconnected, drawn at a size;"
              " saved viewer.png")
    finally:
        if driver is not None:
            driver.quit()
        server.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    harness.main(main)
