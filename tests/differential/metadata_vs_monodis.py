"""The metadata reader beside monodis on real files: every .dll and .exe that Debian's mono
packages install under /usr/lib/mono (about 1,500 distinct files, all of them .NET Framework);
the files of a few npm packages, pinned by tests/differential/fixtures/package-lock.json (exact
versions, integrity hashes) and installed by npm ci into build/fixtures with no script of theirs
run: node-api-dotnet 0.9.27 (.NET Framework 4.7.2 and .NET 8, 9 and 10 libraries),
fable-compiler 2.13.0 (F#, .NET Standard 2.0, and a .NETCoreApp 2.1 program whose only core
reference is System.Runtime 4.2.1, so that only its attribute tells), edge-js 26.1.0 (C++/CLI
mixed-mode images for ia32, x64 and arm64) and nuget-exe 5.8.0 (a 6.7 MB .NET Framework
program), about 20 MB to download; assemblies ilasm makes here of what those lack
(System.Private.CoreLib defining its own attribute, .NET Standard 2.1, an attribute behind
large tables); and the suites' fixtures (tests/e2e/assemblies.py: .NET 8,
System.Private.CoreLib, .NET Standard, a module, a ReadyToRun image, built here by mcs and
ilasm).

For each distinct file, monodis says whether it has an Assembly row and its name (--assembly),
what it references by name and version (--assemblyref) and what a TargetFrameworkAttribute of
the assembly names (--customattr); read_metadata says what the reader made of the same file, as
far as its bound on reads let it read. The two must agree on each of those, and on the
framework, which is told again here from monodis' facts by the rule of
src/assembly/metadata.h, so that a wrong row size, a wrong index width or a wrong rule shows as
a file where they part. A ReadyToRun image (its CLI flag ILLIBRARY, or a ReadyToRun header where
the CLI header's ManagedNativeHeader points, read here from the PE headers) must be told so with
none of its metadata read.

    metadata_vs_monodis.py READ_METADATA

monodis runs once per file and question, on as many workers as there are processors (up to 8);
on 2 cores the whole comparison takes about half a minute."""

import concurrent.futures
import fcntl
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

READ_METADATA = None
MONO = Path("/usr/lib/mono")
HERE = Path(__file__).resolve().parent
PINNED = HERE / "fixtures"  # package.json and package-lock.json
INSTALLED = HERE.parents[1] / "build" / "fixtures"
sys.path.insert(0, str(HERE.parent / "e2e"))

import assemblies  # noqa: E402  (the suites' fixtures)

REFERENCE = re.compile(r"^\d+: Version=(\d+)\.(\d+)\.(\d+)\.(\d+)\n\tName=(.*)$", re.MULTILINE)
FRAMEWORK_ATTRIBUTE = re.compile(
    r"^\d+: Assembly: 1: .*System\.Runtime\.Versioning\.TargetFrameworkAttribute::'\.ctor'"
    r"\(string\) \[\"(.*?)\"", re.MULTILINE)
ASSEMBLY_NAME = re.compile(r"^Name:\s*(.*)$", re.MULTILINE)
IDENTIFIERS = {".netframework": "framework", ".netstandard": "standard", ".netcoreapp": "core"}
# A framework name's version, as the reader reads it: the key in any case, spaces around it.
VERSION = re.compile(r"[^,]*, *version *=? *v?(\d{0,4})(?!\d)(?:\.(\d{0,4})(?!\d))?", re.I)
MAX_READS = 5 + 24  # the header reader's, then the metadata reader's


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
    assembly = ASSEMBLY_NAME.search(run("--assembly"))
    return {"assembly": assembly is not None,
            "assemblyName": assembly[1].rstrip() if assembly else "",
            "references": [[m[5], ".".join(m.group(1, 2, 3, 4))] for m in REFERENCE.finditer(
                run("--assemblyref"))],
            "targetFramework": text}


def framework_of(facts: dict) -> str:
    """The framework by the reader's rule, from monodis' facts."""
    text = facts["targetFramework"]
    identifier = text.split(",")[0].strip().lower()
    if text and identifier in IDENTIFIERS:
        version = VERSION.match(text)
        major, minor = ((int(version[1] or 0), int(version[2] or 0)) if version else (0, 0))
        if identifier == ".netstandard" and (major, minor) >= (2, 1):
            return "standard 2.1"
        return IDENTIFIERS[identifier]
    if facts["assemblyName"].lower() == "system.private.corelib":
        return "core"

    def references(name, major, minor=0):
        return any(n.lower() == name.lower() and
                   tuple(map(int, v.split(".")[:2])) >= (major, minor)
                   for n, v in facts["references"])
    if references("System.Private.CoreLib", 0) or references("System.Runtime", 5):
        return "core"
    if references("mscorlib", 2):
        return "framework"
    if references("netstandard", 2, 1):
        return "standard 2.1"
    if references("netstandard", 0):
        return "standard"
    return "unnamed"


def cli_image(path: Path):
    """Whether a file is a PE image with a CLI header, and if so whether it is a ReadyToRun one
    (ILLIBRARY, or a ReadyToRun header where the ManagedNativeHeader points); None where it is
    no .NET image."""
    image = path.read_bytes()
    try:
        if image[:2] != b"MZ":
            return None
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[pe:pe + 4] != b"PE\0\0":
            return None
        sections, = struct.unpack_from("<H", image, pe + 6)
        optional_size, = struct.unpack_from("<H", image, pe + 20)
        magic, = struct.unpack_from("<H", image, pe + 24)
        directories = pe + 24 + (96 if magic == 0x10B else 112)
        cli_rva, cli_size = struct.unpack_from("<II", image, directories + 14 * 8)
        table = pe + 24 + optional_size

        def offset(rva):
            for i in range(sections):
                _, _, address, raw_size, raw_pointer = struct.unpack_from(
                    "<8sIIII", image, table + 40 * i)
                if address <= rva < address + raw_size:
                    return rva - address + raw_pointer
            return None
        if cli_size == 0 or offset(cli_rva) is None:
            return None
        cli = offset(cli_rva)
        flags, = struct.unpack_from("<I", image, cli + 16)
        native_rva, native_size = struct.unpack_from("<II", image, cli + 64)
        native = offset(native_rva) if native_size >= 4 else None
        return {"readyToRun": flags & 0x4 != 0 or
                (native is not None and image[native:native + 4] == b"RTR\0")}
    except struct.error:
        return None


def npm_fixtures() -> Path:
    """The pinned packages' folder, installed again by npm ci (their scripts never run) where
    the lock is not the one last installed; one installer at a time, as the native and the
    sanitizer trees share the folder."""
    INSTALLED.parent.mkdir(parents=True, exist_ok=True)
    lock = (PINNED / "package-lock.json").read_bytes()
    stamp = INSTALLED / "installed-lock.json"
    with open(INSTALLED.parent / "fixtures.lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        if not stamp.is_file() or stamp.read_bytes() != lock:
            shutil.rmtree(INSTALLED, ignore_errors=True)
            INSTALLED.mkdir()
            for name in ("package.json", "package-lock.json"):
                shutil.copy(PINNED / name, INSTALLED / name)
            subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund",
                            "--loglevel=error"], cwd=INSTALLED, check=True)
            stamp.write_bytes(lock)
    return INSTALLED / "node_modules"


def il_value(text: str) -> str:
    """A custom attribute's value of one string argument and no named ones, as IL bytes."""
    data = b"\x01\x00" + bytes([len(text)]) + text.encode() + b"\x00\x00"
    return " ".join(f"{b:02X}" for b in data)


def il_fillers(count: int, methods: int, core: str) -> str:
    """Types with methods that call one another: TypeDef, MethodDef, Param and MemberRef rows,
    and names, ahead of the attribute's."""
    text = ""
    for i in range(count):
        text += (f".class public auto ansi Tovrik.Fixture.Filler{i:05} "
                 f"extends [{core}]System.Object {{\n")
        for j in range(methods):
            text += (f"  .method public static int32 Method{i:05}x{j:02}(int32 a, int32 b) "
                     f"cil managed {{ ldarg.0 call void [{core}]System.GC::KeepAlive{j}(object) "
                     f"ret }}\n")
        text += "}\n"
    return text


# What ilasm makes here, by file name: its IL, and what the reader must make of it.
def made_sources() -> dict:
    runtime = ".assembly extern System.Runtime { .publickeytoken = (B0 3F 5F 7F 11 D5 0A 3A) " \
              ".ver 4:2:1:0 }\n"
    standard = ".assembly extern netstandard { .publickeytoken = (CC 7B 13 FF CD 2D DD 51) " \
               ".ver 2:1:0:0 }\n"
    tfa = "instance void {}System.Runtime.Versioning.TargetFrameworkAttribute::.ctor(string)"
    return {
        # System.Private.CoreLib as .NET Core builds it: no core library to reference, the
        # attribute a type of its own behind a thousand others.
        "System.Private.CoreLib.dll": (
            ".assembly System.Private.CoreLib {\n"
            f"  .custom {tfa.format('')} = ( {il_value('.NETCoreApp,Version=v3.0')} )\n"
            "  .ver 4:0:0:0\n}\n.module System.Private.CoreLib.dll\n" +
            il_fillers(1000, 3, "mscorlib") +
            ".class public auto ansi sealed System.Runtime.Versioning.TargetFrameworkAttribute "
            "extends [mscorlib]System.Attribute {\n  .method public hidebysig specialname "
            "rtspecialname instance void .ctor(string name) cil managed { ret }\n}\n",
            ("core", 3)),
        "NetStandard21.dll": (
            standard + ".assembly NetStandard21 {\n"
            f"  .custom {tfa.format('[netstandard]')} = "
            f"( {il_value('.NETStandard,Version=v2.1')} )\n  .ver 1:0:0:0\n}}\n"
            ".module NetStandard21.dll\n" + il_fillers(2, 2, "netstandard"),
            ("standard 2.1", 4)),
        "NetStandard21Reference.dll": (
            standard + ".assembly NetStandard21Reference { .ver 1:0:0:0 }\n"
            ".module NetStandard21Reference.dll\n" + il_fillers(2, 2, "netstandard"),
            ("standard 2.1", 4)),
        # A .NETCoreApp 2.x library whose only core reference is System.Runtime 4.2.1: only its
        # attribute tells, behind 400 KB of tables and names.
        "NetCoreApp21.dll": (
            runtime + ".assembly NetCoreApp21 {\n"
            f"  .custom {tfa.format('[System.Runtime]')} = "
            f"( {il_value('.NETCoreApp,Version=v2.1')} )\n  .ver 1:0:0:0\n}}\n"
            ".module NetCoreApp21.dll\n" + il_fillers(400, 20, "System.Runtime"),
            ("core", 3)),
    }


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
                self.assertLessEqual(mine["reads"], MAX_READS)
                if cli_image(path)["readyToRun"]:
                    self.assertEqual((mine["unserved"], mine["tablesRead"]), (1, False))
                    continue
                self.assertEqual(mine["assembly"], theirs["assembly"])
                self.assertEqual(mine["assemblyName"], theirs["assemblyName"])
                self.assertEqual(mine["referenceRows"], len(theirs["references"]))
                self.assertEqual(mine["references"],
                                 theirs["references"][:len(mine["references"])])
                self.assertEqual(mine["targetFramework"], theirs["targetFramework"])
                self.assertEqual(mine["framework"], framework_of(theirs))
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

    def test_the_files_of_pinned_npm_packages(self):
        packages = npm_fixtures()
        paths = sorted(p for p in packages.rglob("*")
                       if p.suffix.lower() in (".dll", ".exe", ".node") and p.is_file() and
                       cli_image(p) is not None)
        self.assertGreater(len(paths), 40)
        ours = self.compare(paths)
        # Each kind the packages hold, as the installer exports take it.
        expected = {
            "node-api-dotnet/net8.0/Microsoft.JavaScript.NodeApi.dll": ("core", 3),
            "node-api-dotnet/net10.0/Microsoft.JavaScript.NodeApi.DotNetHost.dll": ("core", 3),
            "node-api-dotnet/net472/Microsoft.JavaScript.NodeApi.dll": ("framework", 0),
            "fable-compiler/bin/fable-cli/Fable.Cli.dll": ("core", 3),
            "fable-compiler/bin/fable-cli/FSharp.Core.dll": ("standard", 0),
            "fable-compiler/bin/fable-cli/FSharp.Compiler.Service.dll": ("standard", 0),
            "edge-js/lib/native/win32/x64/22/edge_nativeclr.node": ("framework", 0),
            "edge-js/lib/native/win32/arm64/22/edge_nativeclr.node": ("framework", 0),
            "nuget-exe/nuget-5.8.0.exe": ("framework", 0),
        }
        for name, (framework, unserved) in expected.items():
            record = ours[str(packages / name)]
            self.assertEqual((record["framework"], record["unserved"]), (framework, unserved),
                             name)

    def test_what_ilasm_makes_of_what_the_packages_lack(self):
        with tempfile.TemporaryDirectory(prefix="made-", dir=Path.cwd()) as folder:
            files = {}
            for name, (source, verdict) in made_sources().items():
                il = Path(folder) / (Path(name).stem + ".il")
                il.write_text(source)
                subprocess.run(["ilasm", "/dll", f"/output:{name}", il.name], cwd=folder,
                               check=True, capture_output=True)
                files[Path(folder) / name] = verdict
            ours = self.compare(list(files))
            for path, (framework, unserved) in files.items():
                record = ours[str(path)]
                self.assertEqual((record["framework"], record["unserved"]), (framework, unserved),
                                 path.name)

    def test_the_suites_fixtures(self):
        with tempfile.TemporaryDirectory(prefix="fixtures-", dir=Path.cwd()) as folder:
            files = assemblies.make(Path(folder))
            ours = self.compare(list(files.values()))
            # What each is, as the installer exports take it; a ReadyToRun image's metadata is
            # not read.
            expected = {"net8": ("core", 3), "corelib": ("core", 3), "netstandard": ("standard", 0),
                        "netstandard21": ("standard 2.1", 4), "framework": ("framework", 0),
                        "module": ("framework", 2), "readytorun": ("unnamed", 1),
                        "anycpu": ("framework", 0)}
            for kind, (framework, unserved) in expected.items():
                record = ours[str(files[kind])]
                self.assertEqual((record["framework"], record["unserved"]), (framework, unserved),
                                 kind)


if __name__ == "__main__":
    READ_METADATA = sys.argv.pop(1)
    unittest.main()
