"""Checks that the installer snippets the README shows are the ones the suites build and run.

    check_snippets.py [README]

A snippet is a fenced block that follows a marker line `<!-- snippet: PATH -->` (blank lines may
stand between them); its text must appear verbatim in PATH, relative to the repository. Every
installer source in this folder, and every WiX include of the release's installers/, must be
shown at least once, so that none goes unchecked.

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
FENCE = re.compile(r"^(```+|~~~+)")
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
    for number, path, snippet in snippets(readme.read_text(encoding="utf-8")):
        source = REPOSITORY / path
        shown.add(path)
        if snippet is None:
            problems.append(f"{readme.name}:{number}: no fenced block after the marker of {path}")
        elif not source.is_file():
            problems.append(f"{readme.name}:{number}: {path} does not exist")
        elif snippet not in source.read_text(encoding="utf-8"):
            problems.append(f"{readme.name}:{number}: the snippet is not in {path} as shown")
    for path in SOURCES:
        if path not in shown:
            problems.append(f"{readme.name}: no snippet of {path} (a fenced block after "
                            f"<!-- snippet: {path} -->)")
    problems += wix4_problems()
    problems += entry_problems()
    problems += include_problems()
    for problem in problems:
        print(problem)
    print(f"{len(shown & set(SOURCES))} of {len(SOURCES)} installer sources shown, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
