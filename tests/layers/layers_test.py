"""The folders include only downwards.

The panel host: every #include "..." in panelhost/ names a file of its own
folder or of one earlier in the layer order that panelhost/CMakeLists.txt
states (set(PANELHOST_LAYERS ...)). Includes that resolve outside
panelhost/ (host/, gauge/, generated headers, libraries) are not the
layers' business. The design document's table of the layers (its section
"The panel host's layers") names the same folders in the same order.

The wing: panelcfg/ and install/ load no module and call none; they include
only support/ and model/ (install/ also panelcfg/), nothing of core/ and
above, though they stand after them in the order.

The links: each layer's target_link_libraries names only layers it
includes, and every layer it includes is reached through them.

The module: host/ (the panel interface), resources/, gauge/ and module/
include only downwards in that order, and nothing else of the tree.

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
LINKS = re.compile(r"target_link_libraries\(\s*panelhost_(\w+)\s+([^)]*)\)")
LAYER_SECTION = "## The panel host's layers"
# A row of the layer table: "| `support/` | what it is |".
LAYER_ROW = re.compile(r"^\|\s*`([^`/]+)/`\s*\|", re.M)
SOURCES = (".h", ".cpp", ".S")

# The wing beside the host: what each of its folders may include.
WING = {
    "panelcfg": {"support", "model"},
    "install": {"support", "model", "panelcfg"},
}
# The module's folders, from the repository's top, lowest first.
MODULE_ORDER = ["host", "resources", "gauge", "module"]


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


def includes(root, folder):
    """(source, include, folder it lands in) for every include of a file
    under root/folder that resolves inside root: beside the file first, then
    from root. The source is relative to root."""
    found = []
    for directory, _, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            source = os.path.join(directory, name)
            with open(source) as f:
                wanted = INCLUDE.findall(f.read())
            for include in wanted:
                target = os.path.join(directory, include)
                if not os.path.exists(target):
                    target = os.path.join(root, include)
                if not os.path.exists(target):
                    continue
                relative = os.path.relpath(os.path.realpath(target), os.path.realpath(root))
                if relative.startswith(".."):
                    continue
                found.append((os.path.relpath(source, root), include, relative.split(os.sep)[0]))
    return found


def folders(root):
    return [f for f in sorted(os.listdir(root)) if os.path.isdir(os.path.join(root, f))]


def problems(panelhost):
    """What breaks the order, one line each: includes that point up it, and
    folders it does not name."""
    order = layer_order(panelhost)
    rank = {layer: i for i, layer in enumerate(order)}
    found = []
    for folder in folders(panelhost):
        if folder not in rank:
            found.append(f"{folder}/ is not in the layer order {' '.join(order)}")
            continue
        for source, include, to in includes(panelhost, folder):
            if to in rank and rank[to] > rank[folder]:
                found.append(f"{source} includes {include}: {to}/ comes after {folder}/")
    return found


def wing_problems(panelhost, wing=WING):
    """Includes of the wing's folders that reach beyond what it stands on."""
    found = []
    for folder, allowed in wing.items():
        if not os.path.isdir(os.path.join(panelhost, folder)):
            continue
        for source, include, to in includes(panelhost, folder):
            if to != folder and to not in allowed:
                found.append(f"{source} includes {include}: the wing's {folder}/ stands on "
                             f"{' and '.join(sorted(allowed))} only")
    return found


def module_problems(root, order=MODULE_ORDER):
    """Includes of the module's folders that point up their order, or out
    of them into the rest of the tree."""
    rank = {folder: i for i, folder in enumerate(order)}
    found = []
    for folder in order:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for source, include, to in includes(root, folder):
            if to not in rank:
                found.append(f"{source} includes {include}: {to}/ is no folder of the module")
            elif rank[to] > rank[folder]:
                found.append(f"{source} includes {include}: {to}/ comes after {folder}/")
    return found


def links(panelhost):
    """Each layer's panelhost_ libraries as its target_link_libraries name
    them."""
    with open(os.path.join(panelhost, "CMakeLists.txt")) as f:
        text = re.sub(r"#.*", "", f.read())
    linked = {}
    for layer, words in LINKS.findall(text):
        linked.setdefault(layer, set()).update(
            w[len("panelhost_"):] for w in words.split() if w.startswith("panelhost_"))
    return linked


def link_problems(panelhost):
    """A link to a layer the linking one includes nothing of, and a layer
    included that the links do not reach."""
    order = layer_order(panelhost)
    linked = links(panelhost)
    found = []
    for layer in order:
        if not os.path.isdir(os.path.join(panelhost, layer)):
            continue
        included = {to for _, _, to in includes(panelhost, layer) if to in order and to != layer}
        for other in sorted(linked.get(layer, ()), key=order.index):
            if other not in included:
                found.append(f"panelhost_{layer} links panelhost_{other}, "
                             f"and {layer}/ includes nothing of {other}/")
        reached, todo = set(), list(linked.get(layer, ()))
        while todo:
            other = todo.pop()
            if other not in reached:
                reached.add(other)
                todo.extend(linked.get(other, ()))
        for other in sorted(included - reached, key=order.index):
            found.append(f"{layer}/ includes {other}/, and panelhost_{layer}'s links "
                         f"do not reach panelhost_{other}")
    return found


def make_tree(root, files):
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        with open(os.path.join(root, name), "w") as f:
            f.write(text)


class Layers(unittest.TestCase):
    def test_the_panel_host_includes_only_downwards(self):
        self.assertEqual(problems(PANELHOST), [])

    def test_the_wing_includes_only_support_and_model(self):
        self.assertEqual(wing_problems(PANELHOST), [])

    def test_each_layer_links_what_it_includes_and_nothing_else(self):
        self.assertEqual(link_problems(PANELHOST), [])

    def test_the_module_includes_only_downwards(self):
        self.assertEqual(module_problems(os.path.dirname(os.path.abspath(PANELHOST))), [])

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
            make_tree(root, {
                "CMakeLists.txt": "set(PANELHOST_LAYERS low\n  high)\n",
                "low/a.h": '#include "b.h"\n',
                "low/b.h": '#include "host/panel.h"\n#include <vector>\n',
                "low/c.cpp": '#include "high/d.h"\n',
                "low/e.cpp": '  #  include "../high/d.h"\n',
                "high/d.h": '#include "low/a.h"\n#include "missing/x.h"\n',
                "stray/f.h": '#include "low/a.h"\n',
            })
            self.assertEqual(problems(root), [
                "low/c.cpp includes high/d.h: high/ comes after low/",
                "low/e.cpp includes ../high/d.h: high/ comes after low/",
                "stray/ is not in the layer order low high",
            ])

    def test_a_wing_include_beyond_what_it_stands_on_is_named(self):
        wing = {"side": {"base"}}
        cases = [
            ('#include "base/a.h"\n#include "b.h"\n', []),
            ('#include "host/a.h"\n',
             ["side/c.cpp includes host/a.h: the wing's side/ stands on base only"]),
            ('#include "../host/a.h"\n',
             ["side/c.cpp includes ../host/a.h: the wing's side/ stands on base only"]),
        ]
        for text, expected in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as root:
                make_tree(root, {"base/a.h": "", "host/a.h": "", "side/b.h": "",
                                 "side/c.cpp": text})
                self.assertEqual(wing_problems(root, wing), expected)

    def test_a_module_include_upwards_or_out_of_the_module_is_named(self):
        order = ["iface", "gauge", "module"]
        cases = [
            ("gauge/a.cpp", '#include "../iface/p.h"\n#include "b.h"\n', []),
            ("module/a.cpp", '#include "../gauge/b.h"\n', []),
            ("gauge/a.cpp", '#include "../module/m.h"\n',
             ["gauge/a.cpp includes ../module/m.h: module/ comes after gauge/"]),
            ("iface/a.h", '#include "../gauge/b.h"\n',
             ["iface/a.h includes ../gauge/b.h: gauge/ comes after iface/"]),
            ("gauge/a.cpp", '#include "../host_program/h.h"\n',
             ["gauge/a.cpp includes ../host_program/h.h: host_program/ is no folder of the module"]),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name, text=text), tempfile.TemporaryDirectory() as root:
                make_tree(root, {"iface/p.h": "", "gauge/b.h": "", "module/m.h": "",
                                 "host_program/h.h": "", name: text})
                self.assertEqual(module_problems(root, order), expected)

    def test_a_link_unused_or_missing_is_named(self):
        layers = "set(PANELHOST_LAYERS low mid high)\n"
        cases = [
            ("target_link_libraries(panelhost_mid PUBLIC panelhost_low)\n"
             "target_link_libraries(panelhost_high PUBLIC panelhost_mid ws2_32)\n", []),
            ("target_link_libraries(panelhost_mid PUBLIC panelhost_low)\n"
             "target_link_libraries(panelhost_high PUBLIC\n  panelhost_mid panelhost_low)\n",
             ["panelhost_high links panelhost_low, and high/ includes nothing of low/"]),
            ("target_link_libraries(panelhost_mid PUBLIC panelhost_low)\n"
             "# target_link_libraries(panelhost_high PUBLIC panelhost_mid)\n",
             ["high/ includes mid/, and panelhost_high's links do not reach panelhost_mid"]),
        ]
        for cmake, expected in cases:
            with self.subTest(cmake=cmake), tempfile.TemporaryDirectory() as root:
                make_tree(root, {"CMakeLists.txt": layers + cmake, "low/a.h": "",
                                 "mid/b.h": '#include "low/a.h"\n',
                                 "high/c.cpp": '#include "mid/b.h"\n'})
                self.assertEqual(link_problems(root), expected)


if __name__ == "__main__":
    PANELHOST = sys.argv.pop(1)
    DOCUMENT = sys.argv.pop(1)
    harness.main(Layers)
