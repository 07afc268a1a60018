"""Every program the build, the tests and the scripts run, and every Python
module the harnesses import, comes from a package tools/install-deps.sh
installs, or from one every Debian system has.

How the programs are found:
- shell scripts (tests/, tools/, examples/, cmake/*.in): each command word,
  read with shlex: the first word of each command (after a newline, ;, |,
  &&, ||, (, {, then, do, else, !, and after sudo, exec, command), less the
  shell's own words, the script's own functions, variables and case labels;
- the `run:` steps of examples/ci/workflow.yml, read the same way;
- Python (tests/, tools/): the first item of a subprocess call's list when
  it is a string literal, and every literal absolute path under /usr/bin;
  the modules imported at the top level that are not Python's own;
- CMake (CMakeLists.txt, cmake/, tests/, tools/): the program of each
  COMMAND that is a plain word, the compilers a toolchain file sets, each
  find_program's names, and `sh -c` scripts as shell;
- the Makefile's recipes, as shell;
- and KNOWN below: what is run through a variable the scan cannot follow.

Each is then looked up on this machine (PATH, or its absolute path) and
its file's package asked of dpkg. That package must be one that
tools/packages.txt lists, a direct dependency of one listed (python3 brings
python3-minimal, which holds /usr/bin/python3), or one of Debian's
Essential or required packages, which every system has (a minimal image
from debootstrap holds exactly those). A program not on the machine at all
fails too: the install script did not install it.

usage: programs_test.py SOURCE_DIR
"""

import glob
import importlib.util
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import check, failed  # noqa: E402

SOURCE = os.path.abspath(sys.argv[1])

# Run through a variable or a suffix the scan does not follow: the
# toolchain file's LLVM tools (clang-cl${SUFFIX}), what CMake runs as
# CMAKE_CPACK_COMMAND and CMAKE_CTEST_COMMAND, Wine's programs that
# wine-run and the prefix's boot start, the browser Selenium starts, and
# what the workflow's runner gives every step.
KNOWN = {
    "clang-cl-19": "cmake/clang-cl-i686.cmake",
    "lld-link-19": "cmake/clang-cl-i686.cmake",
    "llvm-rc-19": "cmake/clang-cl-i686.cmake",
    "llvm-lib-19": "cmake/clang-cl-i686.cmake",
    "llvm-dlltool-19": "cmake/clang-cl-i686.cmake",
    "llvm-objdump-19": "tests/CMakeLists.txt",
    "cpack": "cmake/release.cmake",
    "ctest": "Makefile",
    "wine": "cmake/wine-run.sh.in",
    "wineboot": "cmake/wine-run.sh.in",
    "wineserver": "cmake/wine-run.sh.in",
    "chromium": "tests/viewer/browser_test.py",
    "chromedriver": "tests/viewer/browser_test.py",
    "bash": "examples/ci/workflow.yml",
}

SHELL_WORDS = set("""
    if then else elif fi case esac for while until do done in function select
    time ! [ [[ ]] { } . : source alias bg bind break builtin cd command
    continue declare dirs disown echo enable eval exec exit export false fc
    fg getopts hash help history jobs kill let local logout mapfile popd
    printf pushd pwd read readarray readonly return set shift shopt suspend
    test times trap true type typeset ulimit umask unalias unset wait
""".split())
# Words after which the next word is a command too.
PREFIXES = {"sudo", "exec", "command", "then", "do", "else", "elif", "if", "while", "until", "!", "time"}
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.+-]*$")

# Where a program is looked for: the folders Debian's packages fill, not
# this session's PATH (which may hold programs installed by other means).
SYSTEM_PATH = ["/usr/sbin", "/usr/bin", "/sbin", "/bin"]

found = {}  # program -> where it was seen first


def saw(program, where):
    found.setdefault(program, os.path.relpath(where, SOURCE) if os.path.isabs(where) else where)


def shell_commands(text, where, outer=frozenset()):
    text = text.replace("\\\n", " ")
    lex = shlex.shlex(text, posix=True, punctuation_chars="();<>|&\n")
    lex.whitespace = " \t\r"
    lex.whitespace_split = True
    lex.commenters = "#"
    try:
        tokens = list(lex)
    except ValueError:  # an unbalanced quote: not shell this reader follows
        return
    functions = set(outer) | {tokens[i] for i in range(len(tokens) - 1) if tokens[i + 1] == "()"}
    functions |= {tokens[i + 1] for i in range(len(tokens) - 1) if tokens[i] == "function"}
    expect_command, arithmetic, pattern = True, False, None
    for i, token in enumerate(tokens):
        following = tokens[i + 1] if i + 1 < len(tokens) else ""
        # A command substituted inside a quoted word: "$(sha256sum "$f" | cut ...)".
        for inner in re.findall(r"\$\(([^()]+)\)", token):
            shell_commands(inner, where, functions)
        if arithmetic:
            arithmetic = "))" not in token
            continue
        # case WORD in PATTERN | PATTERN) ...;; PATTERN) ... esac: the
        # patterns are no commands.
        if pattern == "word":
            pattern = "patterns" if token == "in" else "word"
            continue
        if pattern == "patterns":
            if token == "esac":
                pattern = None
            elif token.startswith(")"):
                pattern, expect_command = "body", True
            continue
        if token == "case" and expect_command:
            pattern = "word"
            continue
        if pattern == "body" and ";;" in token:
            pattern = "patterns"
            continue
        if set(token) <= set("();<>|&\n"):
            if "((" in token:
                arithmetic = True
            expect_command = bool(set(token) & set(";|&(\n")) or token == "{"
            continue
        if token == "{":
            expect_command = True
            continue
        if not expect_command:
            continue
        if re.match(r"[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?\+?=", token):
            continue  # an assignment before the command
        if token in PREFIXES or re.match(r"\$\{?sudo\b", token, re.I):
            continue  # the command is the next word
        if token.startswith("$"):
            expect_command = False  # a program the scan cannot name
            continue
        expect_command = False
        name = os.path.basename(token) if token.startswith("/usr/bin/") or token.startswith("/bin/") else token
        if following.startswith(")") or not NAME.match(name):
            continue  # a case label, a path of the project's own, a number
        if name in SHELL_WORDS or name in functions:
            continue
        saw(name, where)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def files(*patterns):
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(SOURCE, pattern), recursive=True)):
            if "/build" not in os.path.relpath(path, SOURCE).join("/ ") and os.path.isfile(path):
                yield path


for path in files("tests/**/*.sh", "tools/**/*.sh", "examples/**/*.sh", "cmake/*.sh.in"):
    shell_commands(read(path), path)

workflow = os.path.join(SOURCE, "examples/ci/workflow.yml")
import yaml  # noqa: E402  (Debian's python3-yaml)

for job in (yaml.safe_load(read(workflow)).get("jobs") or {}).values():
    for step in job.get("steps", []):
        if "run" in step:
            shell_commands(step["run"], workflow)

python_modules = {}
own_modules = {os.path.splitext(os.path.basename(p))[0] for p in files("tests/**/*.py", "tools/**/*.py")}
own_modules |= {os.path.basename(os.path.dirname(p)) for p in files("tests/**/__init__.py")}
STDLIB = set(sys.stdlib_module_names)
for path in files("tests/**/*.py", "tools/**/*.py"):
    text = read(path)
    for m in re.finditer(r"subprocess\.\w+\(\s*\[\s*[\"']([^\"']+)[\"']", text):
        saw(os.path.basename(m.group(1)), path)
    for m in re.finditer(r"harness\.run\(\s*[\"']([^\"']+)[\"']", text):
        saw(os.path.basename(m.group(1)), path)
    for m in re.finditer(r"[\"'](/usr/bin/[A-Za-z0-9_.+-]+)[\"']", text):
        saw(os.path.basename(m.group(1)), path)
    for m in re.finditer(r"^(?:import\s+([A-Za-z_]\w*)|from\s+([A-Za-z_]\w*)\s+import\b)", text, re.M):
        module = m.group(1) or m.group(2)
        if module not in STDLIB and module not in own_modules:
            python_modules.setdefault(module, os.path.relpath(path, SOURCE))

cmake_files = [os.path.join(SOURCE, "CMakeLists.txt")] + list(
    files("cmake/*.cmake", "tests/**/CMakeLists.txt", "tests/**/*.cmake", "tools/CMakeLists.txt",
          "resources/CMakeLists.txt", "panelhost/CMakeLists.txt"))
for path in cmake_files:
    text = re.sub(r"#[^\n]*", "", read(path))
    for m in re.finditer(r"\bCOMMAND\s+([^\s)$\"]+)", text):
        word = m.group(1)
        if word.startswith("/usr/bin/"):
            saw(os.path.basename(word), path)
        elif NAME.match(word) and not re.match(r"[a-z_]+$", word) or word in ("sh", "bash", "cmp"):
            saw(word, path)  # a program, not one of the build's own targets
    for m in re.finditer(r"set\(CMAKE_\w+_COMPILER\s+([^\s)$]+)\)", text):
        saw(m.group(1), path)
    # Of find_program's names, the first: any one found will do.
    for m in re.finditer(r"find_program\(\w+\s+(?:NAMES\s+)?([^)\s]+)", text):
        if NAME.match(m.group(1)):
            saw(m.group(1), path)
    for m in re.finditer(r"\bsh -c \"((?:[^\"\\]|\\.)*)\"", text):
        shell_commands(m.group(1).replace('\\"', '"'), path)

for line in read(os.path.join(SOURCE, "Makefile")).splitlines():
    if line.startswith("\t"):
        shell_commands(re.sub(r"\$\([A-Z_]+\)", "x", line.lstrip("\t@")), "Makefile")

for program, where in KNOWN.items():
    saw(program, where)


def packages_listed():
    with open(os.path.join(SOURCE, "tools/packages.txt"), encoding="utf-8") as f:
        return [line.split()[0] for line in (re.sub("#.*", "", l) for l in f) if line.split()]


def query(package, field):
    r = subprocess.run(["dpkg-query", "-W", "-f=${%s}" % field, package], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else ""


def owner(path):
    """The package holding PATH, as dpkg says; merged /usr tried both ways."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/bin/"):
            candidates.append("/bin/" + p[len("/usr/bin/"):])
        elif p.startswith("/usr/lib/"):
            candidates.append("/lib/" + p[len("/usr/lib/"):])
    for p in candidates:
        r = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True)
        for line in r.stdout.splitlines():
            if not line.startswith("diversion ") and ": " in line:
                return line.split(": ", 1)[0].split(",")[0].split(":")[0].strip()
    return None


listed = set(packages_listed())
deps = set()
for package in listed:
    for field in ("Depends", "Pre-Depends"):
        for alternative in re.split(r"[,|]", query(package, field)):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                deps.add(name)


def judged(package):
    if package in listed:
        return None
    if query(package, "Essential") == "yes" or query(package, "Priority") == "required":
        return None
    if package in deps:
        return None
    return "from package %s, which tools/packages.txt does not list (nor is it Essential or required)" % package


for program in sorted(found):
    path = program if program.startswith("/") else None
    for folder in SYSTEM_PATH:
        if not path and os.access(os.path.join(folder, program), os.X_OK):
            path = os.path.join(folder, program)
    if not path:
        failed("%s (run in %s): not on this machine" % (program, found[program]))
        continue
    package = owner(path)
    why = "is %s, which no package holds" % path if package is None else judged(package)
    check(not why, "%s (run in %s): %s" % (program, found[program], why))

for module, where in sorted(python_modules.items()):
    located = importlib.util.find_spec(module)
    if located is None or not located.origin:
        failed("Python module %s (imported in %s): not on this machine" % (module, where))
        continue
    package = owner(located.origin)
    why = "is %s, which no package holds" % located.origin if package is None else judged(package)
    check(not why, "Python module %s (imported in %s): %s" % (module, where, why))

print("programs: %s" % " ".join(sorted(found)))
print("Python modules: %s" % " ".join(sorted(python_modules)))
harness.main()
