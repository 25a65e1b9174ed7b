"""Runs the native image exports of TOVRIK.DLL under Wine as installers do, with the framework's
ngen.exe planted where Windows keeps it, and reads what each planted ngen was asked.

A planted ngen (tests/e2e/programs/framework_ngen.cpp) takes its log path and exit code from
stand-in.cfg beside it, since msiexec's custom action server does not hand it the test's
environment; it logs one JSON line per run. The stand-in that the older suites find on WINEPATH
stays there, logging to its own file: it must never run, since the exports start ngen by full
path."""

import json
import re
import shutil
import subprocess
from pathlib import Path

from harness import ARCHES, BUILD, DLL, PROGRAMS, X64, WineTest, windows_path, wine_environment

CHECK = BUILD / "tovrik-check.exe"
# The framework's ngen is a program of its platform's bitness, as on Windows.
FRAMEWORK_NGEN = {32: PROGRAMS / "framework_ngen.exe", 64: X64.programs / "framework_ngen.exe"}
V4 = "v4.0.30319"
FOLDERS = {32: "Framework", 64: "Framework64"}
EXPORTS = ("InstallNativeImagesW", "UninstallNativeImagesW", "InstallNativeImagesMsi",
           "UninstallNativeImagesMsi")

# The report's lines that the suites rely on; the rest of its wording is free. NGEN_LINE is a run
# that installs, uninstalls or updates; CONFIRM_LINE one of what an install asks afterwards.
NGEN_LINE = re.compile(r"^ngen \S+ (install|uninstall|update) .* exit code -?\d+$")
CONFIRM_LINE = re.compile(r"^(ngen \S+ display|confirmed: |platform \w+: (what its ngen|its display))")
NOT_STARTED_LINE = re.compile(r"^ngen .*: not started, error \d+$")
RESULT_LINE = re.compile(r"^result: (\d)")
NOTHING_STARTED_LINE = re.compile(r"nothing started \(result 2\)$")


def ngen_path(platform, version=V4) -> str:
    """Where the exports look for the framework's ngen, as Windows names it."""
    return f"C:\\windows\\Microsoft.NET\\{FOLDERS[platform]}\\{version}\\ngen.exe"


def require_exports():
    """A suite's setUpModule: one clear failure for the whole suite when a built DLL lacks an
    export, rather than one odd failure per test."""
    for dll in (DLL, X64.dll):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(dll)], capture_output=True,
                              text=True, check=True).stdout
        names = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", dump, re.MULTILINE))
        missing = [name for name in EXPORTS if name not in names]
        if missing:
            raise AssertionError(f"{dll} does not export {', '.join(missing)}: the native image "
                                 "exports are not in this build")


class NativeImagesTest(WineTest):
    """A fresh directory per test, as WineTest gives, and no framework in the suite's prefixes
    until the test plants one."""

    ARCHES_USED = ("win32", "win64")  # the prefixes the suite plants frameworks in

    def setUp(self):
        super().setUp()
        self.runs_log = self.root / "ngen-runs.jsonl"
        # call() holds this open through an inheritable handle, which no ngen may get.
        self.inheritable = self.root / "inheritable.txt"
        for arch in self.ARCHES_USED:
            self.remove_frameworks(ARCHES[arch])
            self.addCleanup(self.remove_frameworks, ARCHES[arch])

    @staticmethod
    def remove_frameworks(prefix):
        shutil.rmtree(Path(prefix) / "drive_c" / "windows" / "Microsoft.NET", ignore_errors=True)

    def plant_ngen(self, arch, platform, version=V4, exit_code=0, exit_when=(), sleep_ms=0,
                   program=None, read_input=False, prints=(), print_bytes=0, hold_ms=0,
                   wait_for=None, prefix=None, compile=None, display_made=(), display_drop=(),
                   display_form=None):
        """Plants the stand-in as the framework's ngen.exe; program, as bytes, plants those
        instead (a file that is no program). prints: (to standard error?, line) for it to write;
        wait_for: a file it waits for before it logs; prefix: a copy of the arch's prefix to
        plant it in instead; compile: how it answers executeQueuedItems (done, ms:N, hang,
        exit:N: programs/framework_ngen.cpp). Its display answers from the roots its installs
        gave it: those whose path holds a text of display_made listed as made, those of
        display_drop not held, display_form "german", "garbage" or "hang" in place of the
        published form."""
        folder = (Path(prefix or ARCHES[arch]) / "drive_c" / "windows" / "Microsoft.NET" /
                  FOLDERS[platform] / version)
        folder.mkdir(parents=True, exist_ok=True)
        if program is None:
            shutil.copy(FRAMEWORK_NGEN[platform], folder / "ngen.exe")
        else:
            (folder / "ngen.exe").write_bytes(program)
        orders = [f"log={windows_path(self.runs_log)}", f"exit={exit_code}",
                  *(f"exit-when={code} {text}" for code, text in exit_when),
                  f"sleep-ms={sleep_ms}", f"inheritable={windows_path(self.inheritable)}",
                  f"read-input={1 if read_input else 0}",
                  *(f"print{'-error' if error else ''}={line}" for error, line in prints),
                  f"print-bytes={print_bytes}", f"hold-ms={hold_ms}",
                  *([f"wait-for={windows_path(wait_for)}"] if wait_for else []),
                  *([f"compile={compile}"] if compile else []),
                  *(f"display-made={text}" for text in display_made),
                  *(f"display-drop={text}" for text in display_drop),
                  *([f"display-form={display_form}"] if display_form else [])]
        (folder / "stand-in.cfg").write_text("\n".join(orders) + "\n", encoding="utf-8")

    def every_logged_run(self):
        if not self.runs_log.exists():
            return []
        return [json.loads(line) for line in self.runs_log.read_text(encoding="utf-8").splitlines()]

    def logged_runs(self):
        """The runs that install, uninstall or update; the display each platform is asked once
        the runs are done is display_runs'."""
        return [run for run in self.every_logged_run() if run["args"][:1] != ["display"]]

    def ngen_runs(self):
        """Each run of a planted ngen that installs, uninstalls or updates, in order, as (its
        path, its arguments); none may have run while another did, nor have got a handle of its
        caller. The questions asked once the runs are done are display_runs'."""
        runs = []
        for run in self.logged_runs():
            self.assertFalse(run["overlapped"], f"ngen ran while another did: {run}")
            self.assertIsNot(run["inherited"], True, f"ngen got its caller's handle: {run}")
            runs.append((run["exe"], run["args"]))
        return runs

    def display_runs(self):
        """Each display asked of a planted ngen, in order, as (its path, its arguments)."""
        return [(run["exe"], run["args"]) for run in self.every_logged_run()
                if run["args"][:1] == ["display"]]

    def ngen_command_lines(self):
        return [run["commandLine"] for run in self.logged_runs()]

    def assertRuns(self, expected):
        """The runs of each ngen in the order given; the order between two ngens is free."""
        runs = self.ngen_runs()
        by_exe = lambda items: {exe: [a for e, a in items if e == exe]
                                for exe in sorted({e for e, _ in items})}
        self.assertEqual(by_exe(runs), by_exe(expected))

    def environment(self, arch, lang=None):
        env = wine_environment(self.log, lang, prefix=ARCHES[arch], arch=arch)
        return env

    def assertNoPathNgen(self):
        # The older stand-in on WINEPATH logs to self.log: a bare "ngen" or a script would reach it.
        self.assertFalse(self.log.exists(), "an ngen was run from PATH")

    def call(self, arguments, uninstall=False, arch=None, lang=None, dll=None, timeout=600,
             mode=None):
        """Calls InstallNativeImagesW (or UninstallNativeImagesW) with exactly this argument
        string, through a stdcall pointer, from a program of the target's bitness, on the
        target's Windows unless arch names another; returns the result. Arguments as bytes are
        UTF-16LE units after FF FE, as they stand (a lone surrogate). mode "msi-install" calls
        InstallNativeImagesMsi with no installer's handle instead."""
        arch = arch or self.TARGET.arch
        arguments_file = self.root / "arguments.txt"
        arguments_file.write_bytes(arguments if isinstance(arguments, bytes)
                                   else arguments.encode("utf-8"))
        before = len(self.every_logged_run())
        # Its output goes to a file, not a pipe: a Wine process that an ngen leaves behind keeps
        # the Unix ends of its caller's output, and reading a pipe to its end would wait for it.
        output = self.root / "call-output.txt"
        with open(output, "wb") as sink:
            result = subprocess.run(
                ["wine", str(self.TARGET.programs / "call_native.exe"), "--inheritable",
                 windows_path(self.inheritable), windows_path(dll or self.lib / "TOVRIK.DLL"),
                 mode or ("uninstall" if uninstall else "install"), windows_path(arguments_file)],
                env=self.environment(arch, lang), stdout=sink, stderr=subprocess.STDOUT,
                timeout=timeout)
        out = output.read_bytes().decode("latin-1")
        self.assertEqual(result.returncode, 0, out)
        match = re.fullmatch(r"result (-?\d+)\r?\n", out)
        self.assertIsNotNone(match, out)
        self.assertNoPathNgen()
        # Each ngen this call started could tell whether it got the handle.
        self.assertEqual([run["inherited"] for run in self.every_logged_run()[before:]],
                         [False] * (len(self.every_logged_run()) - before))
        return int(match.group(1))

    def run_check(self, words: str, arch=None, lang=None, encoding="cp1252"):
        """Runs tovrik-check with exactly this command line after its own name; returns its exit
        code and its output's lines."""
        command = self.root / "command.txt"
        command.write_bytes(f'"{windows_path(CHECK)}" {words}'.encode(encoding))
        result = subprocess.run(["wine", str(PROGRAMS / "runline.exe"), windows_path(command)],
                                env=self.environment(arch or self.TARGET.arch, lang),
                                capture_output=True,
                                timeout=600)
        self.assertNoPathNgen()
        return result.returncode, result.stdout.decode(encoding, "replace").splitlines()

    def report(self, log: Path):
        """The report lines a --log file holds: it must be UTF-8."""
        return log.read_bytes().decode("utf-8").splitlines()

    def assertResultLine(self, lines, result):
        said = [int(m.group(1)) for m in map(RESULT_LINE.match, lines) if m]
        if result == 2:
            self.assertTrue(said == [2] or any(NOTHING_STARTED_LINE.search(l) for l in lines),
                            lines)
        else:
            self.assertEqual(said, [result], lines)
