"""The pictures in docs/ are what `make docs-pictures` draws from the code
as it is now (tools/docs_pictures.py): each is drawn afresh into WORK and
compared with docs/'s.

- contact_sheet.png, diff_lamp_pixel.png, panel_window.png: drawn by the
  panel host, the same pixels every time: every pixel must be the same (the
  decoded pixels, not the PNG's bytes, are compared).
- live_page.png and live_panel.png, a browser's screenshots: the same size, and every pixel the
  same outside the page's parts whose content changes from run to run (the
  status line with its load time and frame count, the sounds and events
  and the trace, each carrying the frames they came at; their boxes as the
  fresh page lays them out). So a change to the page's layout, its words,
  its styles or the gauge drawn on it fails; the clock does not. The live
  panel's changing part is its status line. Chromium
  and its fonts are Debian 12's, the same on every machine that builds this.

usage: pictures_test.py PANELHOST GAUGE DIFF_MODULE SIM_DIR DOCS_DIR WORK
"""
import os
import shutil
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import docs_pictures  # noqa: E402

sys.path.insert(0, os.path.join(HERE, ".."))
import harness  # noqa: E402
from harness import failed  # noqa: E402

PANELHOST, GAUGE, OTHER, SIM, DOCS, WORK = sys.argv[1:7]


def masked(image, boxes):
    image = image.convert("RGB")
    draw = ImageDraw.Draw(image)
    for box in boxes:
        draw.rectangle(box, fill=(255, 0, 255))
    return image


def differing(a, b):
    return sum(1 for p, q in zip(a.getdata(), b.getdata()) if p != q)


shutil.rmtree(WORK, ignore_errors=True)
live_boxes = docs_pictures.draw(PANELHOST, GAUGE, OTHER, SIM, WORK)
for name in docs_pictures.PICTURES:
    kept, drawn = os.path.join(DOCS, name), os.path.join(WORK, name)
    if not os.path.isfile(kept):
        failed("docs/%s is not there" % name)
        continue
    a, b = Image.open(kept), Image.open(drawn)
    if a.size != b.size:
        failed("docs/%s is %d x %d; drawn now, %d x %d" % ((name,) + a.size + b.size))
        continue
    if name in live_boxes:
        a, b = masked(a, live_boxes[name]), masked(b, live_boxes[name])
    else:
        a, b = a.convert("RGBA"), b.convert("RGBA")
    n = differing(a, b)
    if n:
        failed("docs/%s: %d pixels differ from what is drawn now (%s)" % (name, n, drawn))
if harness.failures():
    print("make docs-pictures draws them anew into docs/; look at them before committing")
else:
    shutil.rmtree(WORK)
harness.main()
