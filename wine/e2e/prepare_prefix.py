"""Makes the Wine prefix of this build tree before the suites start, so that they do not race to
make it, and checks that the programs they drive are there."""

import subprocess
import sys

from harness import DLL, PREFIX, PROGRAMS, wine_environment

for program in (DLL, PROGRAMS / "host.exe", PROGRAMS / "ngen" / "ngen.exe"):
    if not program.exists():
        sys.exit(f"missing {program}: build the Windows tree first")
PREFIX.mkdir(parents=True, exist_ok=True)
subprocess.run(["wine", "wineboot", "-i"], env=wine_environment(), check=True, timeout=600)
subprocess.run(["wineserver", "-w"], env=wine_environment(), check=True, timeout=600)
