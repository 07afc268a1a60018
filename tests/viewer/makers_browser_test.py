"""The page on gauges that are not ours, in Chromium: another maker's
module is described from its own records and the host's table of variables
and events, never in our gauge's words; a file that is no module shows why,
and no gauge.

- what the page says the gauge is: its name, its elements and its click
  regions, counted from its records;
- what the picture shows: each element by its place, kind and bitmap, an
  icon by the icon it shows, following a variable set on the page;
- each click region: the event it sends, by its number, and where the
  records give it one, what sends it; an event the host's table knows by
  the table's meaning;
- nowhere a word of our gauge's (NAV, GPS, selector, lamp, third button,
  satellite).

usage: makers_browser_test.py PANELHOST MAKER_MODULE NOT_A_MODULE WORK_DIR
"""

import os
import re
import sys
import tempfile

from selenium.webdriver.common.by import By

from browser_test import Page, browser, wait
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness.server import Server  # noqa: E402

OUR_WORDS = re.compile(r"\b(NAV|GPS|selector|lamp|third button|satellite)\b", re.I)


def body_text(driver):
    return driver.find_element(By.TAG_NAME, "body").text


def no_word_of_ours(driver, what):
    text = body_text(driver)
    found = OUR_WORDS.findall(text)
    assert not found, "%s: the page uses our gauge's words %s:\n%s" % (what, found, text)


def check_maker(driver, server):
    page = Page(driver, server)
    driver.get(server.url)
    wait("the picture", lambda: page.picture() > 0)
    about = wait("the gauge in words", lambda: page.text("about"))
    assert 'Gauge "Kestrel_Elevator_Trim"' in about and "5 elements (2 icons)" in about \
        and "3 click regions" in about, about
    wait("the elements in words", lambda: "element 2 (icon, bitmap 0x20) shows icon" in page.text("shown"))
    # The trim variable, set on the page's form, chooses element 2's icon.
    server.json("POST", "/vars", {"0x2e0": 4})
    wait("icon 4 in words", lambda: "element 2 (icon, bitmap 0x20) shows icon 4" in page.text("shown"))
    wait("the variable's meaning from the records", lambda: "chooses the icon element 2 shows"
         in driver.find_element(By.ID, "var-0x2e0").text)
    buttons = wait("the click regions",
                   lambda: driver.find_elements(By.CSS_SELECTOR, "#regions button") or None)
    labels = [b.get_attribute("aria-label") for b in buttons]
    assert len(labels) == 3, labels
    assert "0x10106" in labels[0] and "sent by a click on region 1" in labels[0], labels
    assert "mouse routine" in labels[2], labels
    no_word_of_ours(driver, "another maker's gauge")


def check_not_a_module(driver, server):
    page = Page(driver, server)
    driver.get(server.url)
    about = wait("why there is no gauge", lambda: page.text("about"))
    assert "No gauge to show" in about and "not a Windows module" in about, about
    assert "element" not in page.text("shown"), page.text("shown")
    no_word_of_ours(driver, "a file that is no module")


def main():
    panelhost, maker, not_module, work = sys.argv[1:5]
    harness.folder(work)
    for check, module in ((check_maker, maker), (check_not_a_module, not_module)):
        server = Server(panelhost, module)
        profile = tempfile.mkdtemp(prefix="viewer-chromium-", dir=work)
        driver = None
        try:
            driver = browser(profile, work)
            check(driver, server)
            print("ok   " + check.__name__)
        finally:
            if driver:
                driver.quit()
            server.stop()


if __name__ == "__main__":
    harness.main(main)
