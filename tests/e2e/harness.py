"""Runs the shipped TOVRIK.DLL under Wine the way an installer does, and reads what the stand-in
ngen was asked.

Each test gets a fresh directory under the build tree; Wine sees it on drive Z:. The prefixes and
the programs come from the x86 Windows build named by TOVRIK_WIN32_BUILD; the x64 DLL and the
64-bit programs that call it from the x64 build beside it (build/win64, or TOVRIK_WIN64_BUILD)."""

import atexit
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

BUILD = Path(os.environ.get("TOVRIK_WIN32_BUILD",
                           Path(__file__).resolve().parents[2] / "build" / "win32")).resolve()
BUILD64 = Path(os.environ.get("TOVRIK_WIN64_BUILD", BUILD.parent / "win64")).resolve()
DLL = BUILD / "TOVRIK.DLL"
PROGRAMS = BUILD / "wine"
# Each prefix is made for one kind of Windows, and every run in it names that kind: with wine64
# installed, a prefix made without WINEARCH would be 64-bit. prepare_prefix.py makes them once per
# build tree.
PREPARED = {"win32": BUILD / "wineprefix",  # 32-bit Windows
            "win64": BUILD / "wineprefix64"}  # 64-bit Windows: 32-bit programs run under WoW64
# A suite that CTest runs (TOVRIK_E2E_SUITE names it) works in copies of its own, each with a
# wineserver of its own, so that suites run side by side: with several suites at once in one
# prefix, Wine 8's wineserver was seen to crash, and every process in the prefix ended with no
# output and exit code 0. Run by hand, a suite works in the prepared prefixes themselves.
SUITE = os.environ.get("TOVRIK_E2E_SUITE")
RUN = BUILD / "suites" / SUITE if SUITE else BUILD
PREFIX = RUN / "wineprefix"
PREFIX64 = RUN / "wineprefix64"
ARCHES = {"win32": PREFIX, "win64": PREFIX64}
SCRATCH = RUN / "e2e"


@dataclass(frozen=True)
class Target:
    """One of the shipped DLLs, the programs of its own bitness that call it, and the Windows
    it is tested on: the x86 DLL on 32-bit Windows, the x64 one on 64-bit Windows, where alone
    it runs."""
    name: str
    dll: Path
    programs: Path
    arch: str

    @property
    def prefix(self) -> Path:
        return ARCHES[self.arch]


X86 = Target("x86", DLL, PROGRAMS, "win32")
X64 = Target("x64", BUILD64 / "TOVRIK.DLL", BUILD64 / "wine", "win64")
# The x86 DLL where an x64 one could run too: 64-bit Windows, under WoW64.
WOW64 = Target("x86 under WoW64", DLL, PROGRAMS, "win64")
LIST_AT = re.compile(rb"list unchanged, at 0x([0-9a-f]+)")

NGEN_LINE = re.compile(rb'^ngen +install "(.*)" /queue /silent$')


def windows_path(path) -> str:
    """The Z: form of a Unix path, which is how Wine shows the whole Unix file system."""
    return "Z:" + str(Path(path)).replace("/", "\\")


def windows_bytes(path, encoding="cp1252") -> bytes:
    return windows_path(path).encode(encoding)


# The one table of argument lines every way in refuses, which the unit tests run through each
# adapter: what, the line after --log, and the sentence that says why.
BAD_REQUESTS = Path(__file__).resolve().parent.parent / "tables" / "bad_requests.tsv"


def bad_requests(listing, product):
    """The table's rows, what: (line, why), with the product's list and folder in place (quoted
    in a line, as they are in a sentence), each <U+XXXX> the UTF-16 unit it names."""
    def expanded(text, quote):
        for name, path in (("{list}", listing), ("{root}", product)):
            text = text.replace(name, quote(path))
        return re.sub(r"<U\+([0-9A-F]{4})>", lambda m: chr(int(m.group(1), 16)), text)
    rows = {}
    for row in BAD_REQUESTS.read_text(encoding="ascii").splitlines():
        if row and not row.startswith("#"):
            what, line, why = row.split("\t")
            rows[what] = (expanded(line, lambda path: f'"{windows_path(path)}"'),
                          expanded(why, windows_path))
    return rows


# Wine's own messages are off, or they would fill what the tests read; TOVRIK_WINEDEBUG is
# WINEDEBUG for a run by hand that needs a trace (+file,+process: it lands in the output the
# failing assertion shows).
WINEDEBUG = os.environ.get("TOVRIK_WINEDEBUG", "-all")


def wine_environment(log=None, lang=None, extra=None, prefix=PREFIX, arch="win32"):
    env = dict(os.environ)
    env.update(
        WINEPREFIX=str(prefix),
        WINEARCH=arch,
        WINEDEBUG=WINEDEBUG,
        WINEDLLOVERRIDES="mscoree,mshtml=",
        WINEPATH=windows_path(PROGRAMS / "ngen"),
    )
    if log is not None:
        env["TOVRIK_NGEN_LOG"] = windows_path(log)
    if lang is not None:
        env["LANG"] = env["LC_ALL"] = lang
    env.update(extra or {})
    return env


def end_wineserver(prefix, arch):
    subprocess.run(["wineserver", "-k"], env=wine_environment(prefix=prefix, arch=arch),
                   capture_output=True)


def remove_prefix(prefix, arch):
    """Ends the prefix's wineserver and removes it, first moving it aside: a process that is
    still ending may write into it, never into the next copy."""
    end_wineserver(prefix, arch)
    aside = Path(tempfile.mkdtemp(prefix="removed-", dir=prefix.parent))
    os.replace(prefix, aside / prefix.name)
    shutil.rmtree(aside, ignore_errors=True)


# A prefix's system folders hold Wine's builtins, which no test writes (one that takes cmd.exe away
# unlinks it): a copy links them, so that a suite's copies of both prefixes take megabytes and not
# the 1.9 GB the builtins fill, however many suites run at once.
LINKED_FOLDERS = ("system32", "syswow64")


def copy_prefix(source: Path, target: Path):
    def link_or_copy(src, dst):
        parts = Path(src).relative_to(source).parts
        if parts[:2] == ("drive_c", "windows") and len(parts) > 3 and parts[2] in LINKED_FOLDERS:
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)

    shutil.copytree(source, target, symlinks=True, copy_function=link_or_copy)


def take_prefixes():
    """The suite's own copies of both prepared prefixes (a copy takes about a second), made
    afresh; each is ended and removed when the suite ends."""
    if not SUITE:
        return
    for arch in PREPARED:
        if not PREPARED[arch].is_dir():
            raise AssertionError(f"no prepared {arch} prefix in {BUILD}: run prepare_prefix.py")
        copy = ARCHES[arch]
        if copy.exists():
            remove_prefix(copy, arch)
        copy.parent.mkdir(parents=True, exist_ok=True)
        copy_prefix(PREPARED[arch], copy)
        atexit.register(remove_prefix, copy, arch)


take_prefixes()


class WineTest(unittest.TestCase):
    """A fresh directory per test, with the library copied into lib/ beside an empty ngen log.
    TARGET names the DLL, its callers and the prefix; a suite's x64 class sets X64."""

    TARGET = X86

    def setUp(self):
        name = self.id().split(".", 1)[-1].replace(".", "-")
        self.root = SCRATCH / name
        if self.root.exists():
            shutil.rmtree(self.root)
        self.root.mkdir(parents=True)
        self.lib = self.root / "lib"
        self.lib.mkdir()
        self.log = self.root / "ngen.log"

    def install_library(self, directory=None, name="TOVRIK.DLL", target=None) -> Path:
        directory = Path(directory or self.lib)
        directory.mkdir(parents=True, exist_ok=True)
        shutil.copy((target or self.TARGET).dll, directory / name)
        return directory / name

    def write_list(self, content: bytes, directory=None):
        (Path(directory or self.lib) / "assemblies.txt").write_bytes(content)

    def run_host(self, roots=(), dll=None, heap=False, calls=1, cd=None, lang=None, env=None,
                 roots_encoding="cp1252", host=None, extra_args=(), timeout=600, check=True,
                 target=None):
        """Calls ProcessFiles with the roots (str, or bytes as they stand) and returns the host's
        output. The roots travel in a file, so their bytes reach the list exactly."""
        target = target or self.TARGET
        roots_file = self.root / "roots.txt"
        roots_file.write_bytes(b"".join(
            (r if isinstance(r, bytes) else r.encode(roots_encoding)) + b"\n" for r in roots))
        args = [str(host or target.programs / "host.exe"), "--roots", windows_path(roots_file),
                "--calls", str(calls)]
        if heap:
            args.append("--heap")
        if cd is not None:
            args += ["--cd", cd]
        args += list(extra_args)
        args.append(windows_path(dll or self.lib / "TOVRIK.DLL"))
        result = subprocess.run(
            ["wine"] + args,
            env=wine_environment(self.log, lang, env, target.prefix, target.arch),
            capture_output=True, timeout=timeout)
        if check:
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertListUnchanged(result.stdout + result.stderr, target)
        return result.stdout.decode("latin-1")

    def assertListUnchanged(self, output: bytes, target):
        """The host found its list as it made it; a 64-bit host made it above 4 GiB, where an
        address cut to 32 bits would miss it."""
        match = LIST_AT.search(output)
        self.assertIsNotNone(match, output)
        if target is X64:
            self.assertGreater(int(match.group(1), 16), 0xFFFFFFFF, output)

    def ngen_entries(self):
        """What ngen was asked to install, in order, as bytes; every logged line must be a whole
        ngen install line."""
        if not self.log.exists():
            return []
        entries = []
        for line in self.log.read_bytes().splitlines():
            match = NGEN_LINE.match(line)
            self.assertIsNotNone(match, line)
            entries.append(match.group(1))
        return entries

    def assertNoScriptLeft(self, directory=None):
        self.assertFalse((Path(directory or self.lib) / "tovrik.bat").exists())


# Root in CI ignores file modes (and so does Wine run by it): these keep the owner's modes binding.
WITHOUT_FILE_MODE_BYPASS = ("setpriv", "--inh-caps=-dac_override,-dac_read_search",
                            "--bounding-set=-dac_override,-dac_read_search")


class FaultTest(WineTest):
    """Runs that a test watches and changes between calls, in prefixes of its own if need be.
    Each row of a table works in a directory of its own, with the library in lib/."""

    def setUp(self):
        super().setUp()
        self.work = self.root

    def begin_row(self, name):
        self.work = self.root / re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-")
        self.work.mkdir()
        self.lib = self.work / "lib"
        self.lib.mkdir()
        self.log = self.work / "ngen.log"

    def own_prefix(self, name) -> Path:
        """A copy of the target's prefix, for a test that breaks it or needs a wineserver of its
        own (one per prefix serves every file operation, with its own rights)."""
        prefix = self.root / name
        copy_prefix(self.TARGET.prefix, prefix)
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        self.addCleanup(subprocess.run, ["wineserver", "-k"],
                        env=wine_environment(prefix=prefix, arch=self.TARGET.arch),
                        capture_output=True)
        return prefix

    def start_host(self, roots=(), calls=1, pause=True, handles=False, env=None, prefix=None,
                   wrapper=(), dll=None):
        """Starts the host on the roots; with pause, it stops after each call but the last until
        resume() lets it go on."""
        self.pauses = self.work / "pauses"
        self.pauses.mkdir(exist_ok=True)
        roots_file = self.work / "roots.txt"
        roots_file.write_bytes(b"".join(
            (r if isinstance(r, bytes) else r.encode("cp1252")) + b"\n" for r in roots))
        args = [str(self.TARGET.programs / "host.exe"), "--roots", windows_path(roots_file),
                "--calls", str(calls)]
        if pause:
            args += ["--pause", windows_path(self.pauses)]
        if handles:
            args.append("--handles")
        args.append(windows_path(dll or self.lib / "TOVRIK.DLL"))
        process = subprocess.Popen(
            list(wrapper) + ["wine"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=wine_environment(self.log, None, env, prefix or self.TARGET.prefix,
                                 self.TARGET.arch))
        self.addCleanup(process.kill)
        return process

    def returned(self, call) -> bool:
        return (self.pauses / f"returned-{call}").exists()

    def wait_until_returned(self, process, call):
        self.wait_for(lambda: self.returned(call), process, f"call {call} to return")

    def resume(self, call):
        (self.pauses / f"resume-{call}").write_bytes(b"")

    def wait_for(self, condition, process, what):
        # Not a measure of speed: only a guard against a hang, far beyond any run's length.
        for _ in range(6000):
            if condition():
                return
            self.assertIsNone(process.poll(), f"the host ended before {what}")
            time.sleep(0.05)
        self.fail(f"waited in vain for {what}")

    def finish_host(self, process) -> str:
        out, err = process.communicate(timeout=600)
        self.assertEqual(process.returncode, 0, out + err)
        self.assertListUnchanged(out + err, self.TARGET)
        return out.decode("latin-1")
