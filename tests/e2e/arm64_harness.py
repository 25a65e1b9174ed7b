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
import shlex
import shutil
import subprocess
import sys
import time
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
    """Runs a Windows program (a path in the build tree, or a builtin's name) under Wine arm64,
    in the session where one is open. Its exit code does not come through proot and qemu (the
    run's is 0 whatever the program's): a test reads what the program says, or what a batch file
    says of %ERRORLEVEL%."""
    program = guest_path(program) if isinstance(program, Path) else program
    if SESSION.is_dir():
        return in_session([LOADER, program, *arguments], prefix, extra, timeout, **options)
    return subprocess.run(guest([LOADER, program, *arguments]), env=environment(extra, prefix),
                          timeout=timeout, **options)


def end_wineserver(prefix=PREFIX):
    if SESSION.is_dir():
        in_session([WINESERVER, "-k"], prefix, timeout=120)
        served.discard(prefix)
        return
    subprocess.run(guest([WINESERVER, "-k"]), env=environment(prefix=prefix),
                   capture_output=True, timeout=120)


# A program started by a proot of its own starts a wineserver and Wine's services with it, and
# they end with it: under qemu that took 9 of the 11 s of a start. A suite opens a session, one
# proot whose shell inside the root runs one request at a time from a FIFO, so that each prefix
# keeps one wineserver, started persistent, and its services from one program to the next (the
# next one starts in 2 s). A wineserver does not serve a program of another proot: it traces its
# clients, and a process can have one tracer only.
SESSION = BUILD / "session"
SERVE = """while read -r request < {fifo}; do
  [ "$request" = end ] && exit 0
  sh {folder}/"$request".sh > {folder}/"$request".out 2> {folder}/"$request".err < /dev/null
  echo $? > {folder}/"$request".code
  mv {folder}/"$request".code {folder}/"$request".done
done
"""
served = set()
session = []


def open_session():
    """The session's shell, inside the root (ended by close_session)."""
    shutil.rmtree(SESSION, ignore_errors=True)
    SESSION.mkdir()
    os.mkfifo(SESSION / "requests")
    (SESSION / "serve.sh").write_text(SERVE.format(fifo=guest_path(SESSION / "requests"),
                                                   folder=guest_path(SESSION)))
    session.append(subprocess.Popen(guest(["/bin/sh", guest_path(SESSION / "serve.sh")]),
                                    env=environment(), stdin=subprocess.DEVNULL))


def close_session():
    """Ends each prefix's wineserver and the session's shell."""
    for prefix in list(served):
        end_wineserver(prefix)
    with open(SESSION / "requests", "w") as fifo:
        fifo.write("end\n")
    try:
        session.pop().wait(timeout=120)
    finally:
        shutil.rmtree(SESSION, ignore_errors=True)


def in_session(command, prefix, extra=None, timeout=600, capture_output=False, check=False):
    """Runs a command of the root in the session, in prefix, with its persistent wineserver."""
    if prefix not in served and command[0] != WINESERVER:
        served.add(prefix)
        in_session([WINESERVER, "-p"], prefix, timeout=timeout)
    variables = {"WINEPREFIX": guest_path(prefix), **(extra or {})}
    request = str(len(list(SESSION.glob("*.sh"))))
    (SESSION / f"{request}.sh").write_text(
        "".join(f"export {name}={shlex.quote(value)}\n" for name, value in variables.items())
        + "exec " + " ".join(shlex.quote(str(word)) for word in command) + "\n")
    with open(SESSION / "requests", "w") as fifo:
        fifo.write(request + "\n")
    done = SESSION / f"{request}.done"
    deadline = time.monotonic() + timeout
    while not done.exists():
        if session[0].poll() is not None:
            raise AssertionError(f"the session ended (exit code {session[0].returncode})")
        if time.monotonic() > deadline:
            raise subprocess.TimeoutExpired(command, timeout)
        time.sleep(0.05)
    result = subprocess.CompletedProcess(
        command, int(done.read_text()),
        (SESSION / f"{request}.out").read_bytes() if capture_output else None,
        (SESSION / f"{request}.err").read_bytes() if capture_output else None)
    if check:
        result.check_returncode()
    return result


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
