"""docs/testing.md's table from each source folder to the tests that hold it
stays true: every CTest name or prefix it gives (the words in backticks of
a row's second cell, outside parentheses, which name files) starts the
name of a test CTest has, `{mingw,msvc}.X` standing for both builds' X;
every file or folder of tests its third cell names is there; and it has a
row for each folder of sources, each layer of panelhost/ included.

usage: test_map_test.py SOURCE_DIR BUILD_DIR CTEST
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402

SECTION = "## Which tests hold each folder"
ROW = re.compile(r"^\|\s*(`[^|]*)\|([^|]*)\|([^|]*)\|\s*$", re.M)
LAYERS = re.compile(r"set\(PANELHOST_LAYERS\s+([^)]*)\)")
TOP_FOLDERS = ["host", "module", "gauge", "resources", "tools", "examples"]


def rows(document):
    """(the folders of a row, the prefixes it names, the test files and
    folders it names), row by row."""
    with open(document, encoding="utf-8") as f:
        text = f.read()
    start = text.find("\n" + SECTION + "\n")
    if start < 0:
        raise ValueError(f"{document} has no section {SECTION!r}")
    section = text[start + 1:]
    end = section.find("\n## ")
    section = section if end < 0 else section[:end]
    found = []
    for folders, tests, where in ROW.findall(section):
        tests = re.sub(r"\([^)]*\)", "", tests)
        prefixes = []
        for word in re.findall(r"`([^`]+)`", tests):
            both = re.fullmatch(r"(.*)\{mingw,msvc\}(.*)", word)
            prefixes += [both[1] + b + both[2] for b in ("mingw", "msvc")] if both else [word]
        where = re.findall(r"`([^`]+)`", re.sub(r"\([^)]*\)", "", where))
        found.append((re.findall(r"`([^`]+)`", folders), prefixes, where))
    return found


def problems(document, layers, names, source):
    """What the table gets wrong, one line each."""
    table = rows(document)
    found = [f"{prefix} (the row of {' '.join(folders)}) starts no test's name"
             for folders, prefixes, _ in table for prefix in prefixes
             if not any(name.startswith(prefix) for name in names)]
    found += [f"{path} (the row of {' '.join(folders)}) is not there"
              for folders, _, paths in table for path in paths
              if not os.path.exists(os.path.join(source, path))]
    named = {folder for folders, _, _ in table for folder in folders}
    for folder in [f + "/" for f in TOP_FOLDERS] + [f"panelhost/{layer}/" for layer in layers]:
        if folder not in named:
            found.append(f"{folder} has no row")
    return found


def ctest_names(ctest, build):
    out = subprocess.run([ctest, "--test-dir", build, "-N"], capture_output=True, text=True,
                         check=True).stdout
    return re.findall(r"^\s*Test\s+#\d+: (\S+)", out, re.M)


class TestMap(unittest.TestCase):
    def test_every_prefix_names_tests_and_every_folder_has_a_row(self):
        with open(os.path.join(SOURCE, "panelhost", "CMakeLists.txt")) as f:
            layers = LAYERS.search(f.read())[1].split()
        names = ctest_names(CTEST, BUILD)
        self.assertGreater(len(names), 0)
        self.assertEqual(problems(os.path.join(SOURCE, "docs", "testing.md"), layers, names, SOURCE),
                         [])

    def test_a_prefix_of_no_test_a_file_not_there_and_a_folder_without_a_row_are_named(self):
        text = ("# Testing\n\n## Which tests hold each folder\n\n| Folder | Tests | Where |\n"
                "|---|---|---|\n"
                "| `host/`, `module/` | `{mingw,msvc}.Records`, `Trace` (`trace_test.cpp`) | `tests/core/` |\n"
                "| `gauge/` | `cli.gone_` | `tests/gauge/gone_test.cpp` |\n"
                "| `resources/` | `Bitmaps` | |\n"
                "| `tools/` | `docs.` | |\n| `examples/` | `ci.` | `tests/core/` (its `gone/`) |\n"
                "| `panelhost/low/` | `Trace` | |\n"
                "\n## Later\n\n| `panelhost/high/` | `Trace` | |\n")
        names = ["mingw.Records.A", "Trace.B", "docs.links", "ci.setup", "msvc.Bitmaps.C"]
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "tests", "core"))
            document = os.path.join(root, "testing.md")
            with open(document, "w") as f:
                f.write(text)
            self.assertEqual(problems(document, ["low", "high"], names, root), [
                "msvc.Records (the row of host/ module/) starts no test's name",
                "cli.gone_ (the row of gauge/) starts no test's name",
                "Bitmaps (the row of resources/) starts no test's name",
                "tests/gauge/gone_test.cpp (the row of gauge/) is not there",
                "panelhost/high/ has no row",
            ])


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    BUILD = sys.argv.pop(1)
    CTEST = sys.argv.pop(1)
    harness.main(TestMap)
