"""The metadata reader beside monodis on real files: every .dll and .exe that Debian's mono
packages install under /usr/lib/mono (about 1,500 distinct files, all of them .NET Framework), and
the suites' fixtures (tests/e2e/assemblies.py: .NET 8, System.Private.CoreLib, .NET Standard, a
module, a ReadyToRun image, built here by mcs and ilasm).

For each distinct file, monodis says whether it has an Assembly row (--assembly), what it
references by name and version (--assemblyref) and what a TargetFrameworkAttribute of the
assembly names (--customattr); read_metadata says what the reader made of the same file, as far
as its bound on reads let it read. The two must agree on each of those, and on the framework,
which is told again here from monodis' facts by the rule of src/assembly/metadata.h, so that a
wrong row size, a wrong index width or a wrong rule shows as a file where they part.

    metadata_vs_monodis.py READ_METADATA

monodis runs once per file and question, on as many workers as there are processors (up to 8);
on 2 cores the whole comparison takes about half a minute."""

import concurrent.futures
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

READ_METADATA = None
MONO = Path("/usr/lib/mono")
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import assemblies  # noqa: E402  (the suites' fixtures)

REFERENCE = re.compile(r"^\d+: Version=(\d+)\.(\d+)\.(\d+)\.(\d+)\n\tName=(.*)$", re.MULTILINE)
FRAMEWORK_ATTRIBUTE = re.compile(
    r"^\d+: Assembly: 1: .*System\.Runtime\.Versioning\.TargetFrameworkAttribute::'\.ctor'"
    r"\(string\) \[\"(.*?)\"", re.MULTILINE)
IDENTIFIERS = {".netframework": "framework", ".netstandard": "standard", ".netcoreapp": "core"}
MAX_READS = 5 + 8  # the header reader's, then the metadata reader's


def distinct_files():
    """Every .dll and .exe below /usr/lib/mono, one path for each distinct content."""
    seen = {}
    for folder, _, names in sorted(os.walk(MONO)):
        for name in sorted(names):
            path = Path(folder) / name
            if path.suffix.lower() in (".dll", ".exe") and path.is_file() and not path.is_symlink():
                seen.setdefault(hashlib.sha256(path.read_bytes()).hexdigest(), path)
    return list(seen.values())


def monodis(path: Path) -> dict:
    def run(option):
        return subprocess.run(["monodis", option, str(path)], capture_output=True, text=True,
                              errors="replace").stdout
    framework = FRAMEWORK_ATTRIBUTE.search(run("--customattr"))
    # monodis 6.8 shows the byte after the string too, where named arguments follow: the low
    # byte of their count (1 for FrameworkDisplayName), a control character no name holds.
    text = framework[1].rstrip("".join(map(chr, range(0x20)))) if framework else ""
    return {"assembly": "\nName:" in run("--assembly"),
            "references": [[m[5], ".".join(m.group(1, 2, 3, 4))] for m in REFERENCE.finditer(
                run("--assemblyref"))],
            "targetFramework": text}


def framework_of(facts: dict) -> str:
    """The framework by the reader's rule, from monodis' facts."""
    identifier = facts["targetFramework"].split(",")[0].strip().lower()
    if facts["targetFramework"] and identifier in IDENTIFIERS:
        return IDENTIFIERS[identifier]

    def references(name, major):
        return any(n.lower() == name.lower() and int(v.split(".")[0]) >= major
                   for n, v in facts["references"])
    if references("System.Private.CoreLib", 0) or references("System.Runtime", 5):
        return "core"
    if references("mscorlib", 2):
        return "framework"
    if references("netstandard", 0):
        return "standard"
    return "unnamed"


def read(paths) -> dict:
    """What the reader makes of each file, by path."""
    found = {}
    for start in range(0, len(paths), 200):
        out = subprocess.run([READ_METADATA] + [str(p) for p in paths[start:start + 200]],
                             capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            record = json.loads(line)
            # Its texts come as bytes (\u00XX each): back to UTF-8.
            for key in ("path", "targetFramework", "told"):
                record[key] = record[key].encode("latin-1").decode("utf-8", "replace")
            record["references"] = [[n.encode("latin-1").decode("utf-8", "replace"), v]
                                    for n, v in record["references"]]
            found[record["path"]] = record
    return found


class MetadataBesideMonodis(unittest.TestCase):
    def compare(self, paths):
        started = time.monotonic()
        workers = min(os.cpu_count() or 1, 8)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            told = dict(zip(paths, pool.map(monodis, paths)))
        ours = read(paths)
        for path in paths:
            mine, theirs = ours[str(path)], told[path]
            with self.subTest(str(path)):
                self.assertEqual((mine["headersFault"], mine["fault"]), (0, "none"))
                self.assertEqual(mine["assembly"], theirs["assembly"])
                self.assertEqual(mine["referenceRows"], len(theirs["references"]))
                self.assertEqual(mine["references"],
                                 theirs["references"][:len(mine["references"])])
                self.assertEqual(mine["targetFramework"], theirs["targetFramework"])
                self.assertEqual(mine["framework"], framework_of(theirs))
                self.assertLessEqual(mine["reads"], MAX_READS)
        reads = sorted(r["reads"] for r in ours.values())
        print(f"{len(paths)} files in {time.monotonic() - started:.1f} s on {workers} workers; "
              f"reads per file: median {reads[len(reads) // 2]}, most {reads[-1]}; "
              f"{sum(not r['allRead'] for r in ours.values())} stopped at the bound",
              file=sys.stderr)
        return ours

    def test_every_file_of_the_mono_packages(self):
        paths = distinct_files()
        self.assertGreater(len(paths), 1000)
        ours = self.compare(paths)
        # All of them .NET Framework (or mscorlib itself and the like, which reference nothing).
        self.assertEqual({r["framework"] for r in ours.values()}, {"framework", "unnamed"})

    def test_the_suites_fixtures(self):
        with tempfile.TemporaryDirectory(prefix="fixtures-", dir=Path.cwd()) as folder:
            files = assemblies.make(Path(folder))
            ours = self.compare(list(files.values()))
            # What each is, as the installer exports take it.
            expected = {"net8": ("core", 3), "corelib": ("core", 3), "netstandard": ("standard", 0),
                        "framework": ("framework", 0), "module": ("framework", 2),
                        "readytorun": ("framework", 1), "anycpu": ("framework", 0)}
            for kind, (framework, unserved) in expected.items():
                record = ours[str(files[kind])]
                self.assertEqual((record["framework"], record["unserved"]), (framework, unserved),
                                 kind)


if __name__ == "__main__":
    READ_METADATA = sys.argv.pop(1)
    unittest.main()
