"""Makes a Wine prefix of this build tree before the suites start, which each suite then copies
(harness.take_prefixes), and checks that the programs and tools they drive are there.

    prepare_prefix.py [win32|win64] [TOOL...]

The prefix is the build's 32-bit one or its 64-bit one, where the x64 DLL runs too; each TOOL must
be on PATH."""

import shutil
import subprocess
import sys
from pathlib import Path

from harness import DLL, PREPARED, PROGRAMS, X64, wine_environment

arch = sys.argv[1] if len(sys.argv) > 1 else "win32"
if arch not in PREPARED:
    sys.exit(f"unknown prefix kind {arch}: win32 or win64")
for tool in sys.argv[2:]:
    if shutil.which(tool) is None:
        sys.exit(f"missing {tool}: run tools/setup")
# Debian's wine64 has no command of its own: the wine command starts its loader when it is there.
if arch == "win64" and not Path("/usr/lib/wine/wine64").exists():
    sys.exit("missing the 64-bit Wine loader (package wine64): run tools/setup")
programs = [DLL, PROGRAMS / "host.exe", PROGRAMS / "ngen" / "ngen.exe"]
if arch == "win64":
    # The suites test the x64 DLL there too, with the 64-bit programs of the x64 build.
    programs += [X64.dll, X64.programs / "host.exe", X64.programs / "call_native.exe"]
for program in programs:
    if not program.exists():
        sys.exit(f"missing {program}: build the Windows trees first (tools/build)")
prefix = PREPARED[arch]
prefix.mkdir(parents=True, exist_ok=True)
env = wine_environment(prefix=prefix, arch=arch)
subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, timeout=600)
subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=600)
