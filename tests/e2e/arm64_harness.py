"""Runs Windows programs under Debian's arm64 Wine: ARM64 code, in an arm64 root of Debian
(build/arm64-root, which tools/setup makes once), run by qemu-user through proot. It behaves as
Windows 10 on ARM64: ARM64 programs run, x86 and x64 ones do not.

The ARM64 build tree (TOVRIK_ARM64_BUILD) is bound into the root at /tovrik, where Wine sees it
as Z:\tovrik; the suite's prefix and its scratch folders lie in it. Bound at a path of its own
inside, as a root's own folders are, it shows what proot does to a final path below such a bind
(docs/HACKING.md).

    arm64_harness.py      makes the suite's prefix (build/arm64/wineprefix) where it is missing,
                          and checks what the suite drives; the prefix is kept across runs"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

BUILD = Path(os.environ.get("TOVRIK_ARM64_BUILD",
                           Path(__file__).resolve().parents[2] / "build" / "arm64")).resolve()
ROOT = Path(os.environ.get("TOVRIK_ARM64_ROOT", BUILD.parent / "arm64-root")).resolve()
BUILD64 = Path(os.environ.get("TOVRIK_WIN64_BUILD", BUILD.parent / "win64")).resolve()
DLL = BUILD / "TOVRIK.DLL"
PROGRAMS = BUILD / "wine"
PREFIX = BUILD / "wineprefix"
SCRATCH = BUILD / "e2e"
# Debian's wine64 package: the loader and its wineserver, by path (it has no wine command).
LOADER = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
# Written once the prefix was made whole; a prefix without it is made again.
MADE = PREFIX / ".tovrik-made"
# Where the build tree lies inside the root.
GUEST = "/tovrik"


def guest_path(path) -> str:
    """Where a path of the build tree lies inside the root."""
    relative = Path(path).resolve().relative_to(BUILD)
    return GUEST + ("" if relative == Path(".") else "/" + relative.as_posix())


def windows_path(path) -> str:
    """The Z: form of a path of the build tree, as Windows programs inside the root see it."""
    return "Z:" + guest_path(path).replace("/", "\\")


def guest(command) -> list:
    """The command line that runs command inside the arm64 root. /dev and /proc are the host's;
    the working folder is the root's own /."""
    return ["proot", "-q", "qemu-aarch64", "-r", str(ROOT), "-b", "/dev", "-b", "/proc",
            "-b", f"{BUILD}:{GUEST}", "-w", "/", *command]


def environment(extra=None, prefix=PREFIX) -> dict:
    env = dict(os.environ)
    env.update(WINEPREFIX=guest_path(prefix),
               WINEDEBUG=os.environ.get("TOVRIK_WINEDEBUG", "-all"),
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEPATH=windows_path(PROGRAMS / "ngen"))
    env.update(extra or {})
    return env


def run(program, *arguments, extra=None, prefix=PREFIX, timeout=600, **options):
    """Runs a Windows program (a path in the build tree, or a builtin's name) under Wine arm64.
    Its exit code does not come through proot and qemu (the run's is 0 whatever the program's):
    a test reads what the program says, or what a batch file says of %ERRORLEVEL%."""
    program = guest_path(program) if isinstance(program, Path) else program
    return subprocess.run(guest([LOADER, program, *arguments]), env=environment(extra, prefix),
                          timeout=timeout, **options)


def end_wineserver(prefix=PREFIX):
    subprocess.run(guest([WINESERVER, "-k"]), env=environment(prefix=prefix),
                   capture_output=True, timeout=120)


def check_tools():
    if not (ROOT / LOADER.lstrip("/")).exists():
        sys.exit(f"missing the arm64 root's Wine at {ROOT}: run tools/setup")
    for tool in ("proot", "qemu-aarch64", "wixl", "msibuild"):
        if shutil.which(tool) is None:
            sys.exit(f"missing {tool}: run tools/setup")
    for program in (DLL, BUILD64 / "TOVRIK.DLL", PROGRAMS / "host.exe",
                    PROGRAMS / "call_native.exe", PROGRAMS / "framework_ngen.exe",
                    PROGRAMS / "ngen" / "ngen.exe"):
        if not program.exists():
            sys.exit(f"missing {program}: build the Windows trees first (tools/build)")


def make_prefix():
    """A first start makes the prefix (about a minute under qemu); a later one of a whole prefix
    would spend 20 s on wineboot for nothing, so the prefix is kept as made."""
    if MADE.exists():
        return
    shutil.rmtree(PREFIX, ignore_errors=True)
    PREFIX.mkdir(parents=True)
    run("wineboot", "-i", check=True, capture_output=True)
    subprocess.run(guest([WINESERVER, "-w"]), env=environment(), check=True, timeout=600)
    MADE.write_text("")


if __name__ == "__main__":
    check_tools()
    make_prefix()
