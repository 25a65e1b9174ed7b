"""The layers as the build holds them: each folder of src/ includes only its own headers and
those of the layers below it, and only the Win32 half of the platform layer includes a header of
the system (one ending in .h in angle brackets: windows.h and the SDK's others). The picture in
docs/DESIGN.md is this table drawn."""

import pathlib
import re
import sys

STAGES = ("worklist", "locate", "assembly", "script", "ngen")
# folder: the folders below it that it may include, besides its own.
BELOW = {"common": ()}
BELOW["platform"] = ("common",)
BELOW.update({stage: ("common", "platform") for stage in STAGES})
BELOW["run"] = ("common", "platform") + STAGES
BELOW["dll"] = BELOW["run"] + ("run",)
BELOW["check"] = BELOW["run"] + ("run",)

OURS = re.compile(r'^\s*#\s*include\s+"([^/"]+)/', re.M)
SYSTEM = re.compile(r"^\s*#\s*include\s+<([^>]+\.h)>", re.M)


def faults(source):
    found = []
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        folder = path.relative_to(source).parts[0]
        text = path.read_text(encoding="utf-8")
        allowed = (folder,) + BELOW.get(folder, ())
        if folder not in BELOW:
            found.append(f"{path}: a folder of no layer")
        for included in OURS.findall(text):
            if included not in allowed:
                found.append(f"{path}: includes {included}/, which is not below {folder}/")
        win32_half = folder == "platform" and path.name.startswith("win32")
        for header in SYSTEM.findall(text):
            if not win32_half:
                found.append(f"{path}: includes <{header}>, which only the Win32 half may")
    return found


if __name__ == "__main__":
    problems = faults(pathlib.Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)
