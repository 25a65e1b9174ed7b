"""Real .NET assemblies for the suites, built from C# by Debian's mono-mcs and from IL texts by
its ilasm (mono-devel) the first time a suite asks for them, and kept in the build tree (never
committed): one of each kind that the installer exports tell apart by their headers and their
metadata.

mcs makes AnyCPU, x86, x64 and 32-bit-preferred images, a .NET Framework library that names its
framework in a TargetFrameworkAttribute, and a module (-target:module: metadata with no Assembly
row). ilasm makes what needs another framework's references, which no SDK here has: a .NET 8
library (System.Runtime 8.0 and its TargetFrameworkAttribute), one that references
System.Private.CoreLib alone, and .NET Standard 2.0 and 2.1 ones (netstandard 2.0 or 2.1 and
its attribute); ilasm adds a reference to mscorlib 0.0.0.0 to each. The kinds neither can make
are made from one that mcs did, by changing what the readers read:

- mixed-mode: the AnyCPU library with ILONLY cleared in its CLI header's flags, as a C++/CLI
  compiler leaves it for an image that holds native code beside its IL (an x86 one, being PE32);
- ARM64: the x64 library with its COFF machine changed from 0x8664 (AMD64) to 0xAA64;
- runtime 2.0: the AnyCPU library with its metadata root's version string v4.0.30319 made
  v2.0.50727, which has the same length;
- ReadyToRun: the x64 library with ILLIBRARY set in its CLI header's flags and a ReadyToRun
  header (the "RTR" signature, version 9.0, no sections) in its .text section's slack, where the
  CLI header's ManagedNativeHeader points, as crossgen leaves an image it has precompiled.

The native DLL is built by the mingw cross compiler with the Windows programs
(tests/e2e/programs/native_library.cpp)."""

import fcntl
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

from harness import BUILD, PROGRAMS

FOLDER = BUILD / "assemblies"

LIBRARY_SOURCE = """namespace Tovrik.Fixture {
    public static class Answer {
        public static int Get() { return 42; }
    }
}
"""
PROGRAM_SOURCE = """namespace Tovrik.Fixture {
    static class Program {
        static int Main() { return 0; }
    }
}
"""
# What SDK builds write into every assembly, here for .NET Framework 4.7.2.
FRAMEWORK_SOURCE = ("[assembly: System.Runtime.Versioning.TargetFramework("
                    "\".NETFramework,Version=v4.7.2\", FrameworkDisplayName = "
                    "\".NET Framework 4.7.2\")]\n" + LIBRARY_SOURCE)

# The file of each kind, by the name the suites use for it.
BUILT = {
    "anycpu": ("-target:library", "-platform:anycpu", "AnyCpu.dll"),
    "x86": ("-target:library", "-platform:x86", "X86.dll"),
    "x64": ("-target:library", "-platform:x64", "X64.dll"),
    "preferred": ("-target:exe", "-platform:anycpu32bitpreferred", "Preferred.exe"),
    "framework": ("-target:library", "-platform:anycpu", "Framework472.dll"),
    "module": ("-target:module", "-platform:anycpu", "Part.netmodule"),
}
SOURCES = {"-target:exe": PROGRAM_SOURCE, "framework": FRAMEWORK_SOURCE}
MADE = {"mixed": "Mixed.dll", "arm64": "Arm64.dll", "runtime2": "Runtime2.dll",
        "readytorun": "ReadyToRun.dll"}
CLI_ILONLY = 0x1
CLI_ILLIBRARY = 0x4
READYTORUN_HEADER = b"RTR\0" + struct.pack("<HHII", 9, 0, 0, 0)


def target_framework_value(name: str) -> str:
    """The value of a TargetFrameworkAttribute(name) as IL bytes: the prolog, the string, and no
    named arguments."""
    value = b"\x01\x00" + bytes([len(name)]) + name.encode() + b"\x00\x00"
    return " ".join(f"{b:02X}" for b in value)


def il_source(name: str, core: str, token: str, version: str, framework: str = "") -> str:
    """A library that references one core library, and names its framework where given."""
    attribute = (f"  .custom instance void [{core}]System.Runtime.Versioning."
                 f"TargetFrameworkAttribute::.ctor(string) = ( "
                 f"{target_framework_value(framework)} )\n" if framework else "")
    return (f".assembly extern {core} {{ .publickeytoken = ({token}) .ver {version} }}\n"
            f".assembly {name} {{\n{attribute}  .ver 1:0:0:0\n}}\n"
            f".module {name}.dll\n"
            f".class public auto ansi abstract sealed beforefieldinit Tovrik.Fixture.Answer\n"
            f"    extends [{core}]System.Object {{\n"
            f"  .method public hidebysig static int32 Get() cil managed {{ ldc.i4.s 42 ret }}\n"
            f"}}\n")


# The kinds ilasm assembles: (file, core library, its public key token, its version, framework).
ASSEMBLED = {
    "net8": ("Net8.dll", "System.Runtime", "B0 3F 5F 7F 11 D5 0A 3A", "8:0:0:0",
             ".NETCoreApp,Version=v8.0"),
    "corelib": ("CoreLib.dll", "System.Private.CoreLib", "7C EC 85 D7 BE A7 79 8E", "8:0:0:0",
                ""),
    "netstandard": ("NetStandard.dll", "netstandard", "CC 7B 13 FF CD 2D DD 51", "2:0:0:0",
                    ".NETStandard,Version=v2.0"),
    "netstandard21": ("NetStandard21.dll", "netstandard", "CC 7B 13 FF CD 2D DD 51", "2:1:0:0",
                      ".NETStandard,Version=v2.1"),
}


def pe_fields(image: bytes):
    """Where the fields the fixture step changes lie: the COFF machine, the CLI header's flags,
    and the metadata root's version string."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    magic = struct.unpack_from("<H", image, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    cli_rva = struct.unpack_from("<I", image, directories + 14 * 8)[0]
    table = pe + 24 + optional_size

    def offset(rva):
        for i in range(sections):
            _, _, address, raw_size, raw_pointer = struct.unpack_from("<8sIIII", image,
                                                                      table + 40 * i)
            if address <= rva < address + raw_size:
                return rva - address + raw_pointer
        raise AssertionError(f"RVA {rva:#x} is in no section")

    cli = offset(cli_rva)
    root = offset(struct.unpack_from("<I", image, cli + 8)[0])
    # The slack after the CLI header's section's contents, to the end of its raw bytes.
    for i in range(sections):
        _, virtual_size, address, raw_size, raw_pointer = struct.unpack_from(
            "<8sIIII", image, table + 40 * i)
        if address <= cli_rva < address + raw_size:
            slack = {"header": table + 40 * i, "rva": address + virtual_size,
                     "offset": raw_pointer + virtual_size, "size": raw_size - virtual_size}
    return {"machine": pe + 4, "flags": cli + 16, "version": root + 16,
            "native_header": cli + 64, "slack": slack}


def make_from(image: bytes, kind: str) -> bytes:
    data = bytearray(image)
    fields = pe_fields(image)
    if kind == "mixed":
        flags = struct.unpack_from("<I", data, fields["flags"])[0]
        struct.pack_into("<I", data, fields["flags"], flags & ~CLI_ILONLY)
    elif kind == "arm64":
        assert struct.unpack_from("<H", data, fields["machine"])[0] == 0x8664
        struct.pack_into("<H", data, fields["machine"], 0xAA64)
    elif kind == "runtime2":
        at = fields["version"]
        assert data[at:at + 10] == b"v4.0.30319"
        data[at:at + 10] = b"v2.0.50727"
    elif kind == "readytorun":
        slack = fields["slack"]
        pad = -slack["rva"] % 8
        assert slack["size"] >= pad + len(READYTORUN_HEADER)
        at = slack["offset"] + pad
        data[at:at + len(READYTORUN_HEADER)] = READYTORUN_HEADER
        struct.pack_into("<II", data, fields["native_header"], slack["rva"] + pad,
                         len(READYTORUN_HEADER))
        # The section's contents now reach past the header.
        struct.pack_into("<I", data, slack["header"] + 8,
                         slack["rva"] + pad + len(READYTORUN_HEADER) -
                         struct.unpack_from("<I", data, slack["header"] + 12)[0])
        flags = struct.unpack_from("<I", data, fields["flags"])[0]
        struct.pack_into("<I", data, fields["flags"], flags | CLI_ILLIBRARY)
    return bytes(data)


def _stamp() -> str:
    """What the fixtures are made from: a change to it makes them again."""
    digest = hashlib.sha256(Path(__file__).read_bytes())
    for tool in ("mcs", "ilasm"):
        digest.update(subprocess.run([tool, "--version"], capture_output=True, text=True,
                                     check=True).stdout.encode())
    return digest.hexdigest()


def make(folder: Path) -> dict:
    """Builds every managed kind into folder; each kind's file, by its kind."""
    for kind, (target, platform, name) in BUILT.items():
        source = folder / f"{kind}.cs"
        source.write_text(SOURCES.get(kind, SOURCES.get(target, LIBRARY_SOURCE)))
        subprocess.run(["mcs", "-nologo", "-deterministic", target, platform, f"-out:{name}",
                        source.name], cwd=folder, check=True, capture_output=True)
    for kind, (name, core, token, version, framework) in ASSEMBLED.items():
        source = folder / f"{kind}.il"
        source.write_text(il_source(Path(name).stem, core, token, version, framework))
        subprocess.run(["ilasm", "/dll", f"/output:{name}", source.name], cwd=folder, check=True,
                       capture_output=True)
    made_from = {"mixed": "anycpu", "arm64": "x64", "runtime2": "anycpu", "readytorun": "x64"}
    for kind, name in MADE.items():
        image = (folder / BUILT[made_from[kind]][2]).read_bytes()
        (folder / name).write_bytes(make_from(image, kind))
    return {kind: folder / name for kind, name in make_names().items()}


_files = None


def make_names() -> dict:
    """The file of each managed kind, by its kind, relative to the folder make() builds into."""
    files = {kind: Path(name) for kind, (_, _, name) in BUILT.items()}
    files.update({kind: Path(name) for kind, (name, *_) in ASSEMBLED.items()})
    files.update({kind: Path(name) for kind, name in MADE.items()})
    return files


def built() -> dict:
    """Each kind's file, by its kind: built once per build tree, then kept."""
    global _files
    if _files is not None:
        return _files
    stamp = _stamp()
    stamp_file = FOLDER / "stamp"
    FOLDER.parent.mkdir(parents=True, exist_ok=True)
    # Suites run side by side: one makes them while the others wait, then read what it made.
    with open(FOLDER.parent / "assemblies.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not stamp_file.exists() or stamp_file.read_text() != stamp:
            work = Path(tempfile.mkdtemp(prefix="assemblies-", dir=FOLDER.parent))
            make(work)
            (work / "stamp").write_text(stamp)
            shutil.rmtree(FOLDER, ignore_errors=True)
            os.replace(work, FOLDER)
    files = {kind: FOLDER / path.name for kind, path in make_names().items()}
    files["native"] = PROGRAMS / "native_library.dll"
    _files = files
    return files


def copy(kind: str, to: Path):
    """Puts the file of a kind at a path of the test's own."""
    to.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(built()[kind], to)
