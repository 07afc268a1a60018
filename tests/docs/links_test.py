#!/usr/bin/python3
"""Every link and picture of README.md and docs/*.md that points into the
tree reaches a file there, and a #part of it reaches one of its headings
(named as a Markdown renderer names them: lower case, punctuation dropped,
spaces as hyphens). Prints each one that does not and exits 1.

usage: links_test.py SOURCE_DIR
"""

import glob
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import failed  # noqa: E402

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)|<img[^>]*\bsrc=\"([^\"]+)\"")
FENCE = re.compile(r"^```.*?^```", re.S | re.M)


def anchors(path):
    text = FENCE.sub("", open(path, encoding="utf-8").read())
    found = set()
    for heading in re.findall(r"^#+ +(.+?) *$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        found.add(slug)
    return found


def problems(root):
    pages = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    for page in pages:
        text = FENCE.sub("", open(page, encoding="utf-8").read())
        for match in LINK.finditer(text):
            target = match.group(1) or match.group(2)
            if re.match(r"[a-z]+:", target):
                continue  # a URL, not a file of the tree
            path, _, part = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = os.path.relpath(page, root)
            if not os.path.exists(file):
                yield f"{where}: {target}: no such file"
            elif part and file.endswith(".md") and part not in anchors(file):
                yield f"{where}: {target}: no heading #{part} in {os.path.relpath(file, root)}"


def main():
    for line in problems(sys.argv[1]):
        failed(line)


if __name__ == "__main__":
    harness.main(main)
