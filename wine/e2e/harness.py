"""Runs the shipped TOVRIK.DLL under Wine the way an installer does, and reads what the stand-in
ngen was asked.

Each test gets a fresh directory under the build tree; Wine sees it on drive Z:. The prefix and
the programs come from the Windows build named by TOVRIK_WIN32_BUILD."""

import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

BUILD = Path(os.environ.get("TOVRIK_WIN32_BUILD",
                           Path(__file__).resolve().parents[2] / "build" / "win32")).resolve()
DLL = BUILD / "TOVRIK.DLL"
PROGRAMS = BUILD / "wine"
PREFIX = BUILD / "wineprefix"
SCRATCH = BUILD / "e2e"

NGEN_LINE = re.compile(rb'^ngen +install "(.*)" /queue /silent$')


def windows_path(path) -> str:
    """The Z: form of a Unix path, which is how Wine shows the whole Unix file system."""
    return "Z:" + str(Path(path)).replace("/", "\\")


def windows_bytes(path, encoding="cp1252") -> bytes:
    return windows_path(path).encode(encoding)


def wine_environment(log=None, lang=None, extra=None, prefix=PREFIX):
    env = dict(os.environ)
    env.update(
        WINEPREFIX=str(prefix),
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree,mshtml=",
        WINEPATH=windows_path(PROGRAMS / "ngen"),
    )
    if log is not None:
        env["TOVRIK_NGEN_LOG"] = windows_path(log)
    if lang is not None:
        env["LANG"] = env["LC_ALL"] = lang
    env.update(extra or {})
    return env


class WineTest(unittest.TestCase):
    """A fresh directory per test, with the library copied into lib/ beside an empty ngen log."""

    def setUp(self):
        name = self.id().split(".", 1)[-1].replace(".", "-")
        self.root = SCRATCH / name
        if self.root.exists():
            shutil.rmtree(self.root)
        self.root.mkdir(parents=True)
        self.lib = self.root / "lib"
        self.lib.mkdir()
        self.log = self.root / "ngen.log"

    def install_library(self, directory=None, name="TOVRIK.DLL") -> Path:
        directory = Path(directory or self.lib)
        directory.mkdir(parents=True, exist_ok=True)
        shutil.copy(DLL, directory / name)
        return directory / name

    def write_list(self, content: bytes, directory=None):
        (Path(directory or self.lib) / "assemblies.txt").write_bytes(content)

    def run_host(self, roots=(), dll=None, heap=False, calls=1, cd=None, lang=None, env=None,
                 roots_encoding="cp1252", host=None, extra_args=(), timeout=600, check=True,
                 prefix=PREFIX):
        """Calls ProcessFiles with the roots (str, or bytes as they stand) and returns the host's
        output. The roots travel in a file, so their bytes reach the list exactly."""
        roots_file = self.root / "roots.txt"
        roots_file.write_bytes(b"".join(
            (r if isinstance(r, bytes) else r.encode(roots_encoding)) + b"\n" for r in roots))
        args = [str(host or PROGRAMS / "host.exe"), "--roots", windows_path(roots_file),
                "--calls", str(calls)]
        if heap:
            args.append("--heap")
        if cd is not None:
            args += ["--cd", cd]
        args += list(extra_args)
        args.append(windows_path(dll or self.lib / "TOVRIK.DLL"))
        result = subprocess.run(["wine"] + args, env=wine_environment(self.log, lang, env, prefix),
                                capture_output=True, timeout=timeout)
        if check:
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn(b"list unchanged", result.stdout)
        return result.stdout.decode("latin-1")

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
