"""The panel host's folders include only downwards: every #include "..." in
panelhost/ names a file of its own folder or of one earlier in the layer
order that panelhost/CMakeLists.txt states (set(PANELHOST_LAYERS ...)).
Includes that resolve outside panelhost/ (host/, gauge/, generated headers,
libraries) are not the layers' business.

usage: layers_test.py PANELHOST_DIR
"""
import os
import re
import sys
import tempfile
import unittest

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LAYERS = re.compile(r"set\(PANELHOST_LAYERS\s+([^)]*)\)")


def layer_order(panelhost):
    with open(os.path.join(panelhost, "CMakeLists.txt")) as f:
        found = LAYERS.search(f.read())
    if not found:
        raise ValueError("panelhost/CMakeLists.txt states no set(PANELHOST_LAYERS ...)")
    return found.group(1).split()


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
    unittest.main()
