"""Checks that the code the README shows an author is the code the suites build and run.

    check_snippets.py [README]

A snippet is a fenced block that follows a marker line `<!-- snippet: PATH -->` (blank lines may
stand between them); its text must appear verbatim in PATH, relative to the repository, and PATH
must be a source that a suite builds with the real tool (BUILT_BY, held to the suite's own text).
Every fenced block of code an author would paste (C, C++, C#, NSIS, Inno Setup, WiX) must be a
snippet, every source of this folder must have its builder in BUILT_BY, and every source an
author copies from (SHOWN) must be shown at least once, so that none goes unchecked.

The WiX v4 form of the release's include, which no tool here builds, must say what the v3 form
that the suites build and run says: the same custom actions with the same attributes, the same
conditions, and After/Before that put each action where the v3 form's number does. Every DllEntry
of a WiX source is a stdcall export of the DLL. The release's Inno Setup include file must
declare stdcall exports of the DLL only, each by its exported name (a misspelt one would fail
only when the setup calls it, which the Inno Setup suite does for the two that exist), and the
NSIS include file call the DLL's plug-in functions only."""

import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parents[2]
INCLUDES = REPOSITORY / "installers"
SOURCES = sorted(p.relative_to(REPOSITORY).as_posix() for p in
                 [*HERE.iterdir(), *INCLUDES.glob("*.wxi")]
                 if p.suffix in (".wxs", ".wxi", ".nsi", ".iss", ".cpp", ".sh", ".cs"))
MARKER = re.compile(r"^<!-- snippet: (\S+) -->$")
FENCE = re.compile(r"^(```+|~~~+)\s*(\S*)")
# The languages of code an author pastes into a product's sources.
PASTED = {"c", "cpp", "csharp", "nsis", "ini", "xml"}
# Each source a snippet may come from, and the suite (in tests/e2e) that builds it with the real
# tool and runs it: wixl and msiexec, makensis, ISCC under Wine, mingw-w64 (by CMake, the suite
# running the program), mcs.
BUILT_BY = {
    "tests/e2e/installers/product.wxs": "test_installer_exports_msi",
    "tests/e2e/installers/product-x64.wxs": "test_installer_exports_msi",
    "tests/e2e/installers/tovrik.wxs": "test_installer_exports_msi",
    "tests/e2e/installers/fix-types.sh": "test_installer_exports_msi",
    "installers/tovrik-native-images.wxi": "test_installer_exports_msi",
    "tests/e2e/installers/tovrik-plugin.nsi": "test_installer_exports_nsis",
    "tests/e2e/installers/tovrik.nsi": "test_installer_exports_nsis",
    "tests/e2e/installers/tovrik-x64.nsi": "test_installer_exports_nsis",
    "tests/e2e/installers/product.iss": "test_installer_exports_inno",
    "tests/e2e/installers/setup_step.cpp": "test_installer_exports",
    "tests/e2e/installers/loader.cs": "test_installer_exports",
    "tests/e2e/programs/mingw_caller.cpp": "test_process_files",
}
# The ones an author copies from, each shown at least once (tovrik.wxs is a package of the MSI
# exports' plain argument line, which the suite keeps working, and no recipe).
SHOWN = sorted(set(BUILT_BY) - {"tests/e2e/installers/tovrik.wxs"})
V3, V4 = INCLUDES / "tovrik-native-images.wxi", INCLUDES / "tovrik-native-images-wix4.wxi"
DEF_FILE = REPOSITORY / "src" / "dll" / "tovrik.def.in"
STDCALL = re.compile(r"^\s+(\w+) = \1@stdcall_suffix@$", re.M)  # the .def's stdcall exports
CDECL = re.compile(r"^\s+(\w+)$", re.M)
# The standard actions' numbers, from the sequence tables Windows Installer documents.
STANDARD = {"CostFinalize": 1000, "InstallValidate": 1400, "InstallInitialize": 1500, "RemoveDuplicateFiles": 3400,
            "RemoveFiles": 3500, "InstallFiles": 4000, "PublishProduct": 6400,
            "InstallFinalize": 6600}


def snippets(text, marker_line=MARKER):
    """(line number, the marker's name, the fenced block's text or None when none follows) per
    marker line: by default the snippets' markers, whose name is a path."""
    lines = text.splitlines()
    found = []
    for number, line in enumerate(lines):
        marker = marker_line.match(line.strip())
        if not marker:
            continue
        start = number + 1
        while start < len(lines) and not lines[start].strip():
            start += 1
        fence = FENCE.match(lines[start]) if start < len(lines) else None
        if not fence:
            found.append((number + 1, marker.group(1), None))
            continue
        end = start + 1
        while end < len(lines) and not lines[end].startswith(fence.group(1)):
            end += 1
        found.append((number + 1, marker.group(1), "\n".join(lines[start + 1:end])))
    return found


def unmarked_code(text):
    """(line number, language) of each fenced block of pasted code that follows no marker."""
    lines = text.splitlines()
    found = []
    marked = False  # the last line that was not blank was a marker
    number = 0
    while number < len(lines):
        line = lines[number]
        fence = FENCE.match(line)
        if fence:
            if fence.group(2) in PASTED and not marked:
                found.append((number + 1, fence.group(2)))
            number += 1
            while number < len(lines) and not lines[number].startswith(fence.group(1)):
                number += 1
            marked = False
        elif line.strip():
            marked = bool(MARKER.match(line.strip()))
        number += 1
    return found


def builder_problems():
    """Every source here has the suite that builds it, and that suite names it."""
    problems = [f"{path}: no suite in BUILT_BY builds it" for path in SOURCES
                if path not in BUILT_BY and not path.endswith("-wix4.wxi")]
    for path, suite in BUILT_BY.items():
        # A program CMake builds is named by its stem where the suite runs it.
        name = Path(path).stem if path.endswith(".cpp") else Path(path).name
        if name not in (HERE.parent / f"{suite}.py").read_text(encoding="utf-8"):
            problems.append(f"{path}: {suite} does not name it")
    return problems


def package(path):
    """(custom actions by Id with their attributes, the sequence's custom elements)."""
    root = ElementTree.parse(path).getroot()
    actions = {}
    customs = []
    for element in root.iter():
        tag = element.tag.split("}")[-1]
        if tag == "CustomAction":
            attributes = dict(element.attrib)
            if "BinaryKey" in attributes:
                attributes["BinaryRef"] = attributes.pop("BinaryKey")
            actions[attributes["Id"]] = attributes
        elif tag == "Custom":
            customs.append(element)
    return actions, customs


def wix4_problems():
    v3_actions, v3_customs = package(V3)
    v4_actions, v4_customs = package(V4)
    problems = [] if v3_actions == v4_actions else [
        f"{V4.name}: its custom actions differ from {V3.name}'s"]
    numbers = {c.get("Action"): int(c.get("Sequence")) for c in v3_customs}
    conditions = {c.get("Action"): " ".join((c.text or "").split()) for c in v3_customs}
    if sorted(numbers) != sorted(c.get("Action") for c in v4_customs):
        problems.append(f"{V4.name}: it sequences other actions than {V3.name}")
        return problems
    place = {**STANDARD, **numbers}
    for custom in v4_customs:
        action = custom.get("Action")
        if " ".join(custom.get("Condition", "").split()) != conditions[action]:
            problems.append(f"{V4.name}: {action} has another condition than in {V3.name}")
        anchor = custom.get("After") or custom.get("Before")
        low, high = sorted((place.get(anchor, -1), numbers[action]))
        after_anchor = numbers[action] > place.get(anchor, -1)
        if anchor not in place or after_anchor != bool(custom.get("After")) or any(
                low < n < high for n in STANDARD.values()):
            problems.append(f"{V4.name}: {action} is not where {V3.name} puts it")
    return problems


def stdcall_exports():
    return set(STDCALL.findall(DEF_FILE.read_text(encoding="utf-8").split("EXPORTS", 1)[1]))


def entry_problems():
    """Each WiX source's DllEntry names a stdcall export of the DLL."""
    exports = stdcall_exports()
    problems = []
    for path in sorted([*HERE.glob("*.wxs"), *INCLUDES.glob("*.wxi")]):
        actions, _ = package(path)
        for action in actions.values():
            entry = action.get("DllEntry")
            if entry is not None and entry not in exports:
                problems.append(f"{path.name}: {action['Id']} calls {entry}, which the DLL does "
                                "not export")
    return problems


def include_problems():
    definitions = DEF_FILE.read_text(encoding="utf-8").split("EXPORTS", 1)[1]
    stdcall = stdcall_exports()
    plugin = {name for name in CDECL.findall(definitions) if name.endswith("Nsis")}
    problems = []
    iss = (INCLUDES / "tovrik.iss").read_text(encoding="utf-8")
    declared = re.findall(r"^function (\w+)\(Arguments: String\): Integer;\n"
                          r"  external '(\w+)@(?:files:|\{app\}\\)TOVRIK\.DLL stdcall", iss, re.M)
    if len(declared) != 2:
        problems.append("tovrik.iss: it does not declare the install and the uninstall export")
    for function, export in declared:
        if function != export or export not in stdcall:
            problems.append(f"tovrik.iss: {export} is no stdcall export of the DLL")
    nsh = (INCLUDES / "tovrik.nsh").read_text(encoding="utf-8")
    called = set(re.findall(r"^\s+TOVRIK::(\w+) ", nsh, re.M))
    if called != plugin:
        problems.append(f"tovrik.nsh: it calls {sorted(called)}, the DLL's plug-in functions are "
                        f"{sorted(plugin)}")
    return problems


def main():
    readme = Path(sys.argv[1]) if len(sys.argv) > 1 else REPOSITORY / "README.md"
    problems = []
    shown = set()
    text = readme.read_text(encoding="utf-8")
    for number, path, snippet in snippets(text):
        source = REPOSITORY / path
        shown.add(path)
        if snippet is None:
            problems.append(f"{readme.name}:{number}: no fenced block after the marker of {path}")
        elif path not in BUILT_BY:
            problems.append(f"{readme.name}:{number}: no suite builds {path}")
        elif not source.is_file():
            problems.append(f"{readme.name}:{number}: {path} does not exist")
        elif snippet not in source.read_text(encoding="utf-8"):
            problems.append(f"{readme.name}:{number}: the snippet is not in {path} as shown")
    for number, language in unmarked_code(text):
        problems.append(f"{readme.name}:{number}: {language} code that no suite builds (no "
                        "<!-- snippet: PATH --> before it)")
    for path in SHOWN:
        if path not in shown:
            problems.append(f"{readme.name}: no snippet of {path} (a fenced block after "
                            f"<!-- snippet: {path} -->)")
    problems += builder_problems()
    problems += wix4_problems()
    problems += entry_problems()
    problems += include_problems()
    for problem in problems:
        print(problem)
    print(f"{len(shown & set(SHOWN))} of {len(SHOWN)} sources shown, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
