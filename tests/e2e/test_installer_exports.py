"""The installer exports on 32-bit and 64-bit Windows: which framework's ngen they start, with
what arguments as ngen's own parser sees them, the report, code pages, and bad input. Each call
goes through a stdcall pointer with its argument string read from a UTF-8 file. The x86 DLL runs
on both Windows; the x64 one, from 64-bit callers, on 64-bit Windows."""

import re
import shutil
import struct
import subprocess
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path

import assemblies
from harness import ARCHES, BUILD, DLL, X64, windows_path
from native_harness import (NGEN_LINE, NOT_STARTED_LINE, RESULT_LINE, V4, NativeImagesTest,
                            ngen_path, require_exports)

setUpModule = require_exports

V2 = "v2.0.50727"
CLI_32BITREQUIRED = 0x2  # the CLI header's flag of a program that runs in 32-bit processes only


def quoted(path) -> str:
    return f'"{windows_path(path)}"'


def installs(paths, platforms=(32,), version=V4):
    return [(ngen_path(p, version), ["install", path, "/queue", "/silent"])
            for p in platforms for path in paths]


class ProductTest(NativeImagesTest):
    def make_product(self, name="Demo Product", core="Demo.Core.dll", ui="Demo.Ui.dll",
                     base=None):
        """A product with one assembly one level down and one in its root, and its list; returns
        the paths ngen should get."""
        self.product = (base or self.root) / name
        assemblies.copy("anycpu", self.product / "bin" / core)
        assemblies.copy("anycpu", self.product / ui)
        self.list_file = self.product / "assemblies.txt"
        # UTF-8 with its byte-order mark, so that the names mean the same in every code page.
        self.list_file.write_bytes(
            f"\ufeffAssembly {core}\r\nAssembly {ui}\r\n".encode("utf-8"))
        self.install_library()
        self.report_file = self.product.parent / "report.txt"
        return [windows_path(self.product / "bin" / core), windows_path(self.product / ui)]

    def root_argument(self) -> str:
        """The product's root as an installer writes it: quoted, with its trailing backslash."""
        return f'"{windows_path(self.product)}\\"'

    def arguments(self, options=""):
        return (f"--list {quoted(self.list_file)} --log {quoted(self.report_file)} {options} "
                f"{self.root_argument()}")

    def begin_row(self, what):
        """A directory of the row's own, and no framework planted."""
        base = self.root / re.sub(r"[^A-Za-z0-9]+", "-", what).strip("-")
        base.mkdir()
        self.runs_log = base / "ngen-runs.jsonl"
        for arch in self.ARCHES_USED:
            self.remove_frameworks(ARCHES[arch])
        return base


@dataclass
class Platforms:
    arch: str
    option: str
    planted: tuple  # platforms with an ngen, for each version in versions
    started: tuple
    result: int
    skipped: tuple = ()  # platforms asked for that have no ngen
    versions: tuple = (V4,)
    started_version: str = V4
    sleep_ms: int = 0


PLATFORMS = {
    "64-bit Windows, 32": Platforms("win64", "--platform 32", (32, 64), (32,), 0),
    "64-bit Windows, 64": Platforms("win64", "--platform 64", (32, 64), (64,), 0),
    # Each run takes a while: a run not waited for, or two at once, would show.
    "64-bit Windows, all": Platforms("win64", "--platform all", (32, 64), (32, 64), 0,
                                     sleep_ms=300),
    "64-bit Windows, by default": Platforms("win64", "", (32, 64), (32, 64), 0),
    "64-bit Windows, all, no 64-bit framework": Platforms("win64", "", (32,), (32,), 1, (64,)),
    "64-bit Windows, 64, no framework at all": Platforms("win64", "--platform 64", (), (), 1,
                                                         (64,)),
    "64-bit Windows, another framework": Platforms("win64", f"--framework {V2}", (32, 64),
                                                   (32, 64), 0, versions=(V4, V2),
                                                   started_version=V2),
    # Windows is asked whether it is 64-bit: a Framework64 folder on 32-bit Windows is no sign.
    "32-bit Windows, all": Platforms("win32", "--platform all", (32, 64), (32,), 0),
    "32-bit Windows, 64": Platforms("win32", "--platform 64", (32,), (), 1, (64,)),
    "32-bit Windows, all, no framework": Platforms("win32", "", (), (), 1, (32,)),
}


class PlatformChoice(ProductTest):
    PLATFORMS = PLATFORMS

    def test_each_platform_choice_starts_exactly_the_ngens_it_names(self):
        for what, row in self.PLATFORMS.items():
            with self.subTest(what):
                paths = self.make_product(base=self.begin_row(what))
                for version in row.versions:
                    for platform in row.planted:
                        self.plant_ngen(row.arch, platform, version, sleep_ms=row.sleep_ms)
                result = self.call(self.arguments(row.option), arch=row.arch)
                self.assertEqual(result, row.result)
                self.assertRuns(installs(paths, row.started, row.started_version))
                lines = self.report(self.report_file)
                self.assertResultLine(lines, row.result)
                self.assertEqual(len([l for l in lines if NGEN_LINE.match(l)]),
                                 len(paths) * len(row.started), lines)
                for skipped in row.skipped:
                    self.assertTrue(any(l.startswith(f"platform {skipped}") for l in lines),
                                    lines)


class WhatNgenIsAsked(ProductTest):
    def test_install_priorities_and_uninstall_as_ngen_parses_them(self):
        rows = {
            "install": ("", False, "install {} /queue /silent"),
            "priority 1": ("--priority 1", False, "install {} /queue:1 /silent"),
            "priority 2": ("--priority 2", False, "install {} /queue:2 /silent"),
            "priority 3": ("--priority 3", False, "install {} /queue:3 /silent"),
            "uninstall": ("", True, "uninstall {} /silent"),
        }
        paths = self.make_product()
        self.plant_ngen("win32", 32)
        for what, (option, uninstall, line) in rows.items():
            with self.subTest(what):
                self.runs_log.unlink(missing_ok=True)
                self.assertEqual(self.call(self.arguments(option), uninstall=uninstall), 0)
                self.assertEqual(self.ngen_runs(), [
                    (ngen_path(32), [p if w == "{}" else w for w in line.split(" ")])
                    for p in paths])
                # What follows ngen's own path on its command line, quoted as ngen expects.
                for command_line, path in zip(self.ngen_command_lines(), paths):
                    self.assertTrue(command_line.endswith(" " + line.format(f'"{path}"')),
                                    command_line)

    def test_every_spelling_of_a_root_finds_the_same_paths(self):
        paths = self.make_product()
        self.plant_ngen("win32", 32)
        listed = f"--list {quoted(self.list_file)}"
        parent = windows_path(self.product.parent)
        rows = {
            "quoted, with its trailing backslash": self.root_argument(),
            "quoted, the trailing backslash doubled": f'"{windows_path(self.product)}\\\\"',
            "quoted, without a trailing backslash": f'"{windows_path(self.product)}"',
            "quoted in the middle": f'{parent}\\"{self.product.name}"\\',
        }
        for what, root in rows.items():
            with self.subTest(what):
                self.runs_log.unlink(missing_ok=True)
                self.assertEqual(self.call(f"{listed} {root}"), 0)
                self.assertEqual(self.ngen_runs(), installs(paths))

    def test_the_default_list_is_the_one_beside_the_dll(self):
        paths = self.make_product()
        shutil.move(self.list_file, self.lib / "assemblies.txt")
        self.plant_ngen("win32", 32)
        self.assertEqual(self.call(self.root_argument()), 0)
        self.assertEqual(self.ngen_runs(), installs(paths))

    def test_explicit_paths_as_written_and_entries_left_out(self):
        paths = self.make_product()
        shared = windows_path(self.root / "shared" / "y.dll")
        assemblies.copy("anycpu", self.root / "shared" / "y.dll")
        self.list_file.write_bytes(b"Assembly Demo.Core.dll\r\n"
                                   b"Path " + shared.encode() + b"\r\n"
                                   b"Path C:\\a\"b.dll\r\n"
                                   b"Path C:\\a\tb.dll\r\n"
                                   b"Assembly Demo.Legacy.dll\r\n")
        self.plant_ngen("win32", 32)
        self.assertEqual(self.call(self.arguments()), 1)
        self.assertEqual(sorted(self.ngen_runs()), sorted(installs([paths[0], shared])))
        self.assertResultLine(self.report(self.report_file), 1)


# Each kind of file, as the fixture step makes it (tests/e2e/assemblies.py), with what its line
# says of it, and the platforms whose ngen it goes to under --platform all on 64-bit Windows.
KINDS = {
    "anycpu": ("AnyCPU, runtime v4.0.30319, for platforms 32 and 64", (32, 64)),
    "x86": ("x86 only, runtime v4.0.30319, for platform 32", (32,)),
    "x64": ("x64 only, runtime v4.0.30319, for platform 64", (64,)),
    "preferred": ("AnyCPU, 32-bit preferred, runtime v4.0.30319, for platforms 32 and 64",
                  (32, 64)),
    "mixed": ("x86 only, runtime v4.0.30319, for platform 32", (32,)),
    "runtime2": ("AnyCPU, runtime v2.0.50727, for platforms 32 and 64", (32, 64)),
    # What the metadata names, where it names a framework that ngen serves.
    "framework": ("AnyCPU, runtime v4.0.30319, built for .NETFramework,Version=v4.7.2, for "
                  "platforms 32 and 64", (32, 64)),
    "netstandard": ("AnyCPU, runtime v4.0.30319, built for .NETStandard,Version=v2.0, for "
                    "platforms 32 and 64", (32, 64)),
    # None of these goes to any ngen.
    "arm64": ("ARM64 only, runtime v4.0.30319; no platform of this machine serves it: an ARM64 "
              "assembly runs only in ARM64 processes", ()),
    "net8": ("but left out: built for .NETCoreApp,Version=v8.0: ngen serves .NET Framework "
             "assemblies only", ()),
    "corelib": ("but left out: built for .NET Core or .NET 5 and later (it references "
                "System.Private.CoreLib 8.0.0.0): ngen serves .NET Framework assemblies only", ()),
    "netstandard21": ("but left out: built for .NETStandard,Version=v2.1, which only .NET Core 3.0 "
                      "and later implement: ngen serves .NET Framework assemblies only", ()),
    "readytorun": ("but left out: a ReadyToRun image: precompiled when it was built", ()),
    "module": ("but left out: a module, not an assembly", ()),
    "native": ("but left out: not a .NET assembly: no CLI header", ()),
    "text": ("but left out: not a .NET assembly: no DOS header (MZ), so no program or library "
             "at all", ()),
}
# What no ngen serves whatever its machine, and what is no assembly at all.
UNSERVED = ["net8", "corelib", "netstandard21", "readytorun", "module"]
ASSEMBLIES = [kind for kind in KINDS if kind not in UNSERVED + ["native", "text"]]


class Kinds(ProductTest):
    """In the 64-bit prefix with both ngens planted: each real assembly to the ngens that can
    serve it, and a file that is none to no ngen."""

    def make_kinds(self):
        self.product = self.root / "Kinds"
        for kind in KINDS:
            if kind == "text":
                (self.product / "Text.dll").write_text("This is no library.\r\n")
            else:
                assemblies.copy(kind, self.product / self.file_name(kind))
        self.install_library()
        self.report_file = self.root / "report.txt"
        self.list_file = self.product / "assemblies.txt"
        self.plant_ngen("win64", 32)
        self.plant_ngen("win64", 64)

    @staticmethod
    def file_name(kind):
        return "Text.dll" if kind == "text" else assemblies.built()[kind].name

    def list_kinds(self, kinds):
        self.list_file.write_bytes(b"".join(b"Assembly %s\r\n" % self.file_name(k).encode()
                                            for k in kinds))
        self.report_file.unlink(missing_ok=True)
        self.runs_log.unlink(missing_ok=True)

    def path(self, kind):
        return windows_path(self.product / self.file_name(kind))

    def entry_lines(self, lines):
        return [line for line in lines if line.startswith("line ")]

    def test_each_kind_to_the_ngens_that_can_serve_it_with_its_line(self):
        self.make_kinds()
        # 0 when every entry went where it can, which for ARM64 here is nowhere; 1 with files
        # that are no assemblies, and with each that no ngen serves, alone or among the others.
        rows = {"every kind of assembly": (ASSEMBLIES, 0),
                "with a native DLL and a text file": (list(KINDS), 1)}
        rows.update({f"{kind} alone": ([kind], 1) for kind in UNSERVED})
        for what, (kinds, result) in rows.items():
            with self.subTest(what):
                self.check_kinds(kinds, result)

    def test_on_removal_too_what_no_ngen_serves_gets_none(self):
        self.make_kinds()
        self.check_kinds(["anycpu"] + UNSERVED, 1, uninstall=True)

    def check_kinds(self, kinds, result, uninstall=False):
        """Through the export and through tovrik-check: each kind's ngens, and its line."""
        verb, tail = ("uninstall", ["/silent"]) if uninstall else ("install", ["/queue", "/silent"])
        self.list_kinds(kinds)
        self.assertEqual(self.call(self.arguments(), uninstall=uninstall, arch="win64"), result)
        self.assertRuns([(ngen_path(p), [verb, self.path(k), *tail])
                         for k in kinds for p in KINDS[k][1]])
        lines = self.report(self.report_file)
        self.assertResultLine(lines, result)
        entries = self.entry_lines(lines)
        self.assertEqual(len(entries), len(kinds), lines)
        for kind, line in zip(kinds, entries):
            self.assertIn(self.path(kind), line)
            self.assertTrue(line.endswith(KINDS[kind][0]), line)

        # tovrik-check tells the same before anything ships.
        self.runs_log.unlink(missing_ok=True)
        code, out = self.run_check(self.arguments("--uninstall" if uninstall else ""),
                                   arch="win64")
        self.assertEqual(code, result, out)
        self.assertEqual(self.entry_lines(out), entries)
        self.assertEqual(self.ngen_runs(), [])

    def test_a_platform_named_that_cannot_serve_an_assembly_is_skipped_with_its_reason(self):
        self.make_kinds()
        self.list_kinds(["anycpu", "x86"])
        self.assertEqual(self.call(self.arguments("--platform 64"), arch="win64"), 1)
        self.assertRuns([(ngen_path(64), ["install", self.path("anycpu"), "/queue", "/silent"])])
        lines = self.entry_lines(self.report(self.report_file))
        self.assertTrue(lines[0].endswith("AnyCPU, runtime v4.0.30319, for platform 64"), lines)
        self.assertTrue(lines[1].endswith("x86 only, runtime v4.0.30319; platform 64 skipped: an "
                                          "x86 assembly runs only in 32-bit processes"), lines)


class ApplicationContext(ProductTest):
    def test_exe_config_and_app_base_reach_ngen_as_it_reads_them(self):
        paths = self.make_product()
        application = self.root / "Mon Appli 製品"
        exe, base = windows_path(application / "Démo App.exe"), windows_path(application) + "\\"
        self.plant_ngen("win32", 32)
        context = f'--exe-config "{exe}" --app-base "{base}"'
        for uninstall, verb, tail in ((False, "install", ["/queue", "/silent"]),
                                      (True, "uninstall", ["/silent"])):
            with self.subTest(verb):
                self.runs_log.unlink(missing_ok=True)
                self.assertEqual(self.call(self.arguments(context), uninstall=uninstall), 0)
                self.assertEqual(self.ngen_runs(), [
                    (ngen_path(32), [verb, path, f"/ExeConfig:{exe}", f"/AppBase:{base}", *tail])
                    for path in paths])


class StartupFirst(ProductTest):
    def test_the_programs_go_first_and_are_compiled_before_the_call_returns(self):
        # A program (mcs -target:exe), a library, and a library named .exe: the header decides.
        rows = {
            "compiled before the call returns": ("", "ms:300", 0, "exit code 0"),
            # One that writes all the time has its limit too.
            "a compile past its limit is ended and named": (
                "--startup-limit 1", "chatty", 0,
                "ended at its limit of 1 s; what it had not compiled stays in ngen's queue at "
                "priority 1, which the native image service works through without waiting for "
                "idle time"),
            "a compile that fails": ("", "exit:-1", 1, "exit code -1"),
        }
        for what, (options, compile, result, said) in rows.items():
            with self.subTest(what):
                self.product = self.begin_row(what) / "Product"
                assemblies.copy("preferred", self.product / "bin" / "Demo.App.exe")
                assemblies.copy("anycpu", self.product / "Demo.Ui.dll")
                assemblies.copy("anycpu", self.product / "Demo.Tool.exe")
                self.list_file = self.product / "assemblies.txt"
                self.list_file.write_bytes(
                    b"Assembly Demo.App.exe\r\nAssembly Demo.Ui.dll\r\nAssembly Demo.Tool.exe\r\n")
                self.install_library()
                self.report_file = self.product.parent / "report.txt"
                self.plant_ngen("win32", 32, compile=compile)
                self.assertEqual(self.call(self.arguments(f"--startup-first {options}")), result)
                app, ui, tool = (windows_path(self.product / name)
                                 for name in ("bin/Demo.App.exe", "Demo.Ui.dll", "Demo.Tool.exe"))
                self.assertEqual(self.ngen_runs(), [
                    (ngen_path(32), ["install", app, "/queue:1", "/silent"]),
                    (ngen_path(32), ["install", ui, "/queue", "/silent"]),
                    (ngen_path(32), ["install", tool, "/queue", "/silent"]),
                    (ngen_path(32), ["executeQueuedItems", "1"])])
                lines = self.report(self.report_file)
                self.assertIn(f"ngen {ngen_path(32)} executeQueuedItems 1: {said}", lines)
                self.assertResultLine(lines, result)

    def test_each_platform_compiles_its_own_queue_within_its_own_limit(self):
        # On 64-bit Windows each platform that queued the program compiles; one past its limit
        # stops neither the other nor the install.
        self.product = self.root / "Product"
        assemblies.copy("preferred", self.product / "Demo.App.exe")
        self.list_file = self.product / "assemblies.txt"
        self.list_file.write_bytes(b"Assembly Demo.App.exe\r\n")
        self.install_library()
        self.report_file = self.root / "report.txt"
        self.plant_ngen("win64", 32, compile="ms:200")
        self.plant_ngen("win64", 64, compile="hang")
        self.assertEqual(
            self.call(self.arguments("--startup-first --startup-limit 1"), arch="win64"), 0)
        app = windows_path(self.product / "Demo.App.exe")
        self.assertRuns([(ngen_path(p), arguments) for p in (32, 64) for arguments in (
            ["install", app, "/queue:1", "/silent"], ["executeQueuedItems", "1"])])
        lines = self.report(self.report_file)
        self.assertIn(f"ngen {ngen_path(32)} executeQueuedItems 1: exit code 0", lines)
        self.assertIn(f"ngen {ngen_path(64)} executeQueuedItems 1: ended at its limit of 1 s; what "
                      "it had not compiled stays in ngen's queue at priority 1, which the native "
                      "image service works through without waiting for idle time", lines)
        self.assertResultLine(lines, 0)


class Report(ProductTest):
    def test_the_log_is_appended_to_in_utf8(self):
        paths = self.make_product(name="Café € Product")
        self.plant_ngen("win32", 32)
        self.report_file.write_bytes(b"an earlier line\r\n")
        for _ in range(2):
            self.assertEqual(self.call(self.arguments(), lang="en_US.UTF-8"), 0)
        lines = self.report(self.report_file)
        self.assertEqual(lines[0], "an earlier line")
        self.assertEqual([m.group(1) for m in map(RESULT_LINE.match, lines) if m], ["0", "0"])
        ngen_lines = [l for l in lines if NGEN_LINE.match(l)]
        self.assertEqual(len(ngen_lines), 4, lines)
        for path in paths:
            self.assertEqual(sum(path in l for l in ngen_lines), 2, lines)


class CodePages(ProductTest):
    def test_a_found_path_reaches_ngen_intact_in_each_ansi_code_page(self):
        rows = {
            # In 1252, none of them in OEM 437.
            "code page 1252": ("en_US.UTF-8", "Prix €", "Šœ.dll", "œ€.dll"),
            # U+30BD is 0x83 0x5C in 932: its second byte must not end a directory.
            "code page 932": ("ja_JP.UTF-8", "製品ソ", "表ソフト.dll", "ソ.dll"),
        }
        for what, (lang, directory, core, ui) in rows.items():
            with self.subTest(what):
                paths = self.make_product(directory, core, ui, base=self.begin_row(what))
                self.plant_ngen("win32", 32)
                self.assertEqual(self.call(self.arguments(), lang=lang), 0)
                self.assertEqual(self.ngen_runs(), installs(paths))
                lines = self.report(self.report_file)
                for path in paths:
                    self.assertTrue(any(path in l for l in lines if NGEN_LINE.match(l)), lines)


class BadInput(ProductTest):
    def test_bad_arguments_start_nothing(self):
        paths = self.make_product()
        self.plant_ngen("win32", 32)
        root = self.root_argument()
        listed = f"--list {quoted(self.list_file)}"
        (self.root / "a directory").mkdir()
        rows = {
            "an unknown option": (f"--x {listed} {root}", 2),
            "an unknown option of 100,000 characters": (f"--{'x' * 100_000} {listed} {root}", 2),
            "unbalanced quotes": (f'{listed} "{windows_path(self.product)} {root}', 2),
            "a list that is a directory": (f"--list {quoted(self.root / 'a directory')} {root}",
                                           2),
            "a list that does not exist": (f"--list {quoted(self.root / 'none.txt')} {root}", 2),
            "a platform that is none": (f"{listed} --platform 128 {root}", 2),
            "a priority out of range": (f"{listed} --priority 4 {root}", 2),
            "an option without its value": (f"{root} {listed} --platform", 2),
            # Long but good: the same runs as ever.
            "100,000 spaces between the words": (f"{listed}{' ' * 100_000}{root}", 0),
            "a missing root of 100,000 characters after the real one":
                (f'{listed} {root} "C:\\{"x" * 100_000}"', 0),
        }
        for what, (arguments, result) in rows.items():
            with self.subTest(what):
                self.runs_log.unlink(missing_ok=True)
                self.report_file.unlink(missing_ok=True)
                self.assertEqual(self.call(f"--log {quoted(self.report_file)} {arguments}"),
                                 result)
                self.assertEqual(self.ngen_runs(), [] if result == 2 else installs(paths))
                if result == 2 and self.report_file.exists():
                    lines = self.report(self.report_file)
                    self.assertEqual(len(lines), 1, lines)

    def test_an_ngen_that_fails_costs_only_its_own_runs(self):
        paths = self.make_product()
        rows = {
            "a 64-bit ngen.exe that is no program": (
                dict(program=b"MZ but no program\r\n"), {},
                installs(paths, (32,)), NOT_STARTED_LINE, 2),
            "a 32-bit ngen that exits -1 for one assembly": (
                {}, dict(exit_when=[(-1, "Demo.Core")]), installs(paths, (32, 64)),
                re.compile(r"^ngen .* exit code (-1|4294967295)$"), 1),
        }
        for what, (planted64, planted32, runs, line, count) in rows.items():
            with self.subTest(what):
                self.runs_log.unlink(missing_ok=True)
                self.report_file.unlink(missing_ok=True)
                self.plant_ngen("win64", 32, **planted32)
                self.plant_ngen("win64", 64, **planted64)
                self.assertEqual(self.call(self.arguments(), arch="win64"), 1)
                self.assertRuns(runs)
                lines = self.report(self.report_file)
                self.assertEqual(len([l for l in lines if line.match(l)]), count, lines)
                self.assertResultLine(lines, 1)


class AnyCaller(ProductTest):
    def test_a_setup_program_of_its_own_installs_and_uninstalls(self):
        # The README's example: the DLL and its list in the product's folder, which is the root.
        paths = self.make_product()
        self.install_library(self.product)
        arch = self.TARGET.arch
        platforms = (32, 64) if arch == "win64" else (32,)  # all the machine has, by default
        for platform in platforms:
            self.plant_ngen(arch, platform)
        for uninstall, verb in ((False, "install"), (True, "uninstall")):
            with self.subTest(verb):
                self.runs_log.unlink(missing_ok=True)
                result = subprocess.run(
                    ["wine", str(self.TARGET.programs / "setup_step.exe"),
                     windows_path(self.product / "TOVRIK.DLL")] + (["uninstall"] if uninstall else []),
                    env=self.environment(arch, None), capture_output=True, timeout=600)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRuns([(ngen_path(platform), ["uninstall", p, "/silent"] if uninstall
                                  else ["install", p, "/queue", "/silent"])
                                 for platform in platforms for p in paths])
                self.assertNoPathNgen()
                lines = self.report(self.product / "native-images.log")
                self.assertEqual(lines[-1], "result: 0, every entry done as meant")


class CSharpLoader(unittest.TestCase):
    """The README's C# step (installers/loader.cs), compiled by mcs against the .NET Framework
    4.5 profile for x86 and for x64, declares the stdcall exports of the DLL of its bitness as
    they are: each P/Invoke of TOVRIK.DLL names an export of it exactly (no A or W looked for),
    with UTF-16 strings and the platform's stdcall. It is only compiled: no .NET runtime here can
    load a Windows DLL (Wine's is switched off, and Mono on Linux loads none), so its run is the
    C++ step's (AnyCaller)."""

    PLATFORMS = {"x86": (DLL, 0x14C, False), "x64": (X64.dll, 0x8664, True)}
    PINVOKE = re.compile(r'pinvokeimpl \("TOVRIK\.DLL" as "(\w+)" ([^)]*)\)')

    def test_the_loader_compiles_for_each_bitness_and_declares_the_exports(self):
        source = Path(__file__).resolve().parent / "installers" / "loader.cs"
        work = Path(tempfile.mkdtemp(prefix="tovrik-loader-", dir=BUILD))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        for platform, (dll, machine, pe32_plus) in self.PLATFORMS.items():
            with self.subTest(platform):
                out = work / f"loader-{platform}.dll"
                built = subprocess.run(["mcs", "-nologo", "-deterministic", "-sdk:4.5",
                                        "-target:library", f"-platform:{platform}", f"-out:{out}",
                                        str(source)], capture_output=True, text=True, timeout=300)
                self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
                image = out.read_bytes()
                fields = assemblies.pe_fields(image)
                self.assertEqual(struct.unpack_from("<H", image, fields["machine"])[0], machine)
                pe = struct.unpack_from("<I", image, 0x3C)[0]
                magic = struct.unpack_from("<H", image, pe + 24)[0]
                self.assertEqual(magic, 0x20B if pe32_plus else 0x10B)
                if not pe32_plus:  # a 32-bit process, whatever Windows it runs on
                    flags = struct.unpack_from("<I", image, fields["flags"])[0]
                    self.assertTrue(flags & CLI_32BITREQUIRED, hex(flags))
                listing = subprocess.run(["monodis", str(out)], capture_output=True, text=True,
                                         timeout=300, check=True).stdout
                declared = dict(self.PINVOKE.findall(listing))
                self.assertEqual(sorted(declared), ["InstallNativeImagesW",
                                                    "UninstallNativeImagesW"])
                for name, how in declared.items():
                    self.assertEqual(how.split(), ["unicode", "winapi", "nomangle"], name)
                self.assertLessEqual(set(declared), exported(dll))


def exported(dll) -> set:
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(dll)], capture_output=True,
                          text=True, check=True).stdout
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", dump, re.MULTILINE))


class CheckRun(ProductTest):
    ROWS = {
        "install on 64-bit Windows": ("win64", "--platform all", False),
        "install with a priority": ("win32", "--priority 2", False),
        "uninstall": ("win32", "", True),
    }

    def test_check_run_starts_what_the_export_starts(self):
        paths = self.make_product()
        for what, (arch, option, uninstall) in self.ROWS.items():
            with self.subTest(what):
                self.plant_ngen(arch, 32)
                if arch == "win64":
                    self.plant_ngen(arch, 64)
                self.runs_log.unlink(missing_ok=True)
                result = self.call(self.arguments(option), uninstall=uninstall, arch=arch)
                by_export = self.ngen_runs()
                self.assertEqual(len(by_export), len(paths) * (2 if arch == "win64" else 1))

                self.runs_log.unlink(missing_ok=True)
                words = ("--uninstall " if uninstall else "") + self.arguments(option)
                code, out = self.run_check("--run " + words, arch=arch)
                self.assertEqual(self.ngen_runs(), by_export)
                self.assertEqual(code, result, out)
                self.assertResultLine(out, result)

                # Without --run it only tells.
                self.runs_log.unlink(missing_ok=True)
                code, out = self.run_check(words, arch=arch)
                self.assertEqual(self.ngen_runs(), [])
                self.assertEqual(code, result, out)


# The x64 DLL, called from 64-bit programs on 64-bit Windows: the same platforms for each choice
# (the machine asked of the system, which a 64-bit process is no WoW64 one of), the same full
# paths, the same handling of an ngen that fails, each kind of file to the same ngens, the README's
# setup step built for x64, and tovrik-check, a 32-bit program, telling and doing what the x64
# export does.


class PlatformChoiceX64(PlatformChoice):
    TARGET = X64
    PLATFORMS = {what: row for what, row in PLATFORMS.items()
                 if row.arch == "win64" and "by default" not in what}


class BadInputX64(ProductTest):
    TARGET = X64
    test_an_ngen_that_fails_costs_only_its_own_runs = (
        BadInput.test_an_ngen_that_fails_costs_only_its_own_runs)


class KindsX64(Kinds):
    """The x64 DLL reads the same headers and makes the same choice."""
    TARGET = X64


class AnyCallerX64(AnyCaller):
    TARGET = X64


class CheckRunX64(CheckRun):
    TARGET = X64
    ROWS = {what: row for what, row in CheckRun.ROWS.items() if row[0] == "win64"}


if __name__ == "__main__":
    unittest.main()
