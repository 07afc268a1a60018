"""The panel host's folders include only downwards: every #include "..." in
panelhost/ names a file of its own folder or of one earlier in the layer
order that panelhost/CMakeLists.txt states (set(PANELHOST_LAYERS ...)).
Includes that resolve outside panelhost/ (host/, gauge/, generated headers,
libraries) are not the layers' business. The design document's table of
the layers (its section "The panel host's layers") names the same folders
in the same order.

usage: layers_test.py PANELHOST_DIR ARCHITECTURE_MD
"""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LAYERS = re.compile(r"set\(PANELHOST_LAYERS\s+([^)]*)\)")
LAYER_SECTION = "## The panel host's layers"
# A row of the layer table: "| `support/` | what it is |".
LAYER_ROW = re.compile(r"^\|\s*`([^`/]+)/`\s*\|", re.M)


def layer_order(panelhost):
    with open(os.path.join(panelhost, "CMakeLists.txt")) as f:
        found = LAYERS.search(f.read())
    if not found:
        raise ValueError("panelhost/CMakeLists.txt states no set(PANELHOST_LAYERS ...)")
    return found.group(1).split()


def documented_layers(document):
    """The folders the document's layer table names, top row first."""
    with open(document, encoding="utf-8") as f:
        text = f.read()
    start = text.find("\n" + LAYER_SECTION + "\n")
    if start < 0:
        raise ValueError(f"{document} has no section {LAYER_SECTION!r}")
    section = text[start + 1:]
    end = section.find("\n## ")
    return LAYER_ROW.findall(section if end < 0 else section[:end])


def document_problems(panelhost, document):
    """Where the document's layer table and CMake's list differ, one line
    each: a layer one of them lacks, and the order when both hold the same."""
    order = layer_order(panelhost)
    table = documented_layers(document)
    name = os.path.basename(document)
    found = [f"{layer}/ is in PANELHOST_LAYERS but not in {name}'s layer table"
             for layer in order if layer not in table]
    found += [f"{layer}/ is in {name}'s layer table but not in PANELHOST_LAYERS"
              for layer in table if layer not in order]
    if not found and table != order:
        found.append(f"{name}'s layer table runs {' '.join(table)}; "
                     f"PANELHOST_LAYERS runs {' '.join(order)}")
    return found


def problems(panelhost):
    """What breaks the order, one line each: includes that point up it, and
    folders it does not name."""
    order = layer_order(panelhost)
    rank = {layer: i for i, layer in enumerate(order)}
    found = []
    for folder in sorted(os.listdir(panelhost)):
        path = os.path.join(panelhost, folder)
        if not os.path.isdir(path):
            continue
        if folder not in rank:
            found.append(f"{folder}/ is not in the layer order {' '.join(order)}")
            continue
        for directory, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".S")):
                    continue
                source = os.path.join(directory, name)
                with open(source) as f:
                    includes = INCLUDE.findall(f.read())
                for include in includes:
                    target = os.path.join(directory, include)
                    if not os.path.exists(target):
                        target = os.path.join(panelhost, include)
                    if not os.path.exists(target):
                        continue
                    relative = os.path.relpath(os.path.realpath(target), os.path.realpath(panelhost))
                    if relative.startswith(".."):
                        continue
                    to = relative.split(os.sep)[0]
                    if to in rank and rank[to] > rank[folder]:
                        found.append(f"{os.path.relpath(source, panelhost)} includes {include}: "
                                     f"{to}/ comes after {folder}/")
    return found


class Layers(unittest.TestCase):
    def test_the_panel_host_includes_only_downwards(self):
        self.assertEqual(problems(PANELHOST), [])

    def test_the_design_document_draws_the_layers_cmake_states(self):
        self.assertEqual(document_problems(PANELHOST, DOCUMENT), [])

    def test_a_layer_missing_added_or_out_of_order_in_the_document_is_named(self):
        cmake = "set(PANELHOST_LAYERS low mid\n  high)\n"
        table = ("# Doc\n\n## The panel host's layers\n\ntext\n\n| Layer | What |\n|---|---|\n"
                 "{rows}\n\n## Layout\n\n| `stray/` | a later table, not the layers' |\n")
        cases = [
            ("low mid high", []),
            ("low high", ["mid/ is in PANELHOST_LAYERS but not in doc.md's layer table"]),
            ("low mid high extra", ["extra/ is in doc.md's layer table but not in PANELHOST_LAYERS"]),
            ("low high mid", ["doc.md's layer table runs low high mid; PANELHOST_LAYERS runs low mid high"]),
        ]
        for layers, expected in cases:
            with self.subTest(layers=layers), tempfile.TemporaryDirectory() as root:
                with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
                    f.write(cmake)
                rows = "\n".join(f"| `{layer}/` | what {layer} is |" for layer in layers.split())
                document = os.path.join(root, "doc.md")
                with open(document, "w") as f:
                    f.write(table.format(rows=rows))
                self.assertEqual(document_problems(root, document), expected)

    def test_an_upward_include_and_an_unlisted_folder_are_named(self):
        with tempfile.TemporaryDirectory() as root:
            files = {
                "CMakeLists.txt": "set(PANELHOST_LAYERS low\n  high)\n",
                "low/a.h": '#include "b.h"\n',
                "low/b.h": '#include "host/panel.h"\n#include <vector>\n',
                "low/c.cpp": '#include "high/d.h"\n',
                "low/e.cpp": '  #  include "../high/d.h"\n',
                "high/d.h": '#include "low/a.h"\n#include "missing/x.h"\n',
                "stray/f.h": '#include "low/a.h"\n',
            }
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            self.assertEqual(problems(root), [
                "low/c.cpp includes high/d.h: high/ comes after low/",
                "low/e.cpp includes ../high/d.h: high/ comes after low/",
                "stray/ is not in the layer order low high",
            ])


if __name__ == "__main__":
    PANELHOST = sys.argv.pop(1)
    DOCUMENT = sys.argv.pop(1)
    harness.main(Layers)
