"""The DLL from real NSIS installers, built by makensis and run under Wine.

NsisInstaller: InstallNativeImagesW and UninstallNativeImagesW through System::Call, from
tests/e2e/installers/tovrik.nsi, built as a Unicode and as an ANSI installer with the x86 DLL on
32-bit Windows, and tovrik-x64.nsi, an amd64-unicode installer with the x64 DLL on 64-bit
Windows; each is run silently and then removed by its own uninstaller.

NsisPlugin: the plug-in functions through the release's tovrik.nsh, from the README's whole
script tests/e2e/installers/tovrik-plugin.nsi, built for x86-unicode (32-bit Windows) and
amd64-unicode (64-bit Windows) with the release's folders beside it, and run silent and with a
window on a virtual display (Xvfb). Sections of the suite's own (installers/details-probe.nsh)
after the script's read back each window's details list, the result and the stack."""

import os
import shutil
import subprocess
import unittest
from dataclasses import dataclass
from pathlib import Path

import assemblies
from harness import ARCHES, PROGRAMS, X64, X86, windows_path
from native_harness import CONFIRM_LINE, NativeImagesTest, ngen_path, require_exports

setUpModule = require_exports

INSTALLERS = Path(__file__).resolve().parent / "installers"
INCLUDES = Path(__file__).resolve().parents[2] / "installers"  # what the release zip holds
PRODUCT_FILES = ("Demo.Core.dll", "Demo.Ui.dll")  # what the scripts install beside their list
INSTALLED = sorted(["TOVRIK.DLL", "assemblies.txt", "uninstall.exe", *PRODUCT_FILES])
LANG = "en_US.UTF-8"  # code page 1252, in which an ANSI installer has the é of its folder


@dataclass
class Installer:
    script: str
    target: object  # the DLL it ships, and the Windows it runs on
    unicode: bool
    planted: tuple  # the frameworks of that Windows, whose ngens the default "all" starts


INSTALLERS_BUILT = {
    "x86, Unicode": Installer("tovrik.nsi", X86, True, (32,)),
    "x86, ANSI": Installer("tovrik.nsi", X86, False, (32,)),
    "amd64-unicode": Installer("tovrik-x64.nsi", X64, True, (32, 64)),
}


class NsisInstaller(NativeImagesTest):
    def test_installers_queue_and_their_uninstallers_remove(self):
        for what, row in INSTALLERS_BUILT.items():
            with self.subTest(what):
                work = self.root / what.replace(", ", "-")
                work.mkdir()
                self.runs_log = work / "ngen-runs.jsonl"
                for platform in row.planted:
                    self.plant_ngen(row.target.arch, platform)
                installer = self.build_installer(work, row)
                target = work / "Tovrik Démo"
                paths = [windows_path(target / name) for name in PRODUCT_FILES]

                # /D= takes the rest of the command line, spaces and all, unquoted.
                self.assertEqual(self.run_line(work, row, f'"{windows_path(installer)}" /S '
                                                          f"/D={windows_path(target)}"), 0)
                self.assertEqual(sorted(p.name for p in target.iterdir()), INSTALLED)
                self.assertTrue((target / "TOVRIK.DLL").read_bytes() == row.target.dll.read_bytes())
                self.assertRuns([(ngen_path(platform), ["install", path, "/queue", "/silent"])
                                 for platform in row.planted for path in paths])

                # With _?= the uninstaller runs in place, and so is waited for.
                self.runs_log.unlink()
                uninstaller = windows_path(target / "uninstall.exe")
                self.assertEqual(
                    self.run_line(work, row, f'"{uninstaller}" /S _?={windows_path(target)}'), 0)
                self.assertRuns([(ngen_path(platform), ["uninstall", path, "/silent"])
                                 for platform in row.planted for path in paths])
                # The DLL could be deleted only once unloaded; an uninstaller run in place
                # cannot delete itself.
                self.assertEqual([p.name for p in target.iterdir()], ["uninstall.exe"])

    def build_installer(self, work, row) -> Path:
        """makensis on the script that installer authors are shown, in a folder with the files
        it names, the DLL in the folder of its platform as the release zip has it; the ANSI
        build differs only in its Unicode line."""
        source = work / "installer"
        source.mkdir()
        nsi = (INSTALLERS / row.script).read_text(encoding="utf-8")
        if not row.unicode:
            self.assertEqual(nsi.count("\nUnicode true\n"), 1)
            nsi = nsi.replace("\nUnicode true\n", "\nUnicode false\n")
        (source / row.script).write_text(nsi, encoding="utf-8")
        (source / row.target.name).mkdir()
        shutil.copy(row.target.dll, source / row.target.name / "TOVRIK.DLL")
        (source / "assemblies.txt").write_bytes(
            b"".join(b"Assembly " + name.encode() + b"\r\n" for name in PRODUCT_FILES))
        for name in PRODUCT_FILES:
            assemblies.copy("anycpu", source / name)
        result = subprocess.run(["makensis", "-V2", row.script], cwd=source,
                                capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        (installer,) = source.glob("TovrikDemo*.exe")
        return installer

    def run_line(self, work, row, command_line) -> int:
        """Starts a program with exactly this command line (the wine command would quote /D=
        for its space); returns its exit code."""
        command = work / "command.txt"
        command.write_bytes(command_line.encode("cp1252"))
        result = subprocess.run(["wine", str(PROGRAMS / "runline.exe"), windows_path(command)],
                                env=self.environment(row.target.arch, LANG), capture_output=True,
                                timeout=600)
        self.assertNoPathNgen()
        return result.returncode


@dataclass
class PluginInstaller:
    target: object
    makensis: tuple  # what makensis is told besides the script
    planted: tuple


PLUGIN_INSTALLERS = {
    "x86-unicode": PluginInstaller(X86, (), (32,)),
    "amd64-unicode": PluginInstaller(X64, ("-XTarget amd64-unicode",), (32, 64)),
}
PLUGIN_SCRIPT = "tovrik-plugin.nsi"
CALL_LINE = '  ${TovrikInstallNativeImages} "$INSTDIR\\assemblies.txt" "$INSTDIR" "" $0\n'
ERRORS_LINE = "Some assemblies have no native image (result 1): see {}\\native-images.log"


class VirtualDisplay:
    """An X server of its own for the runs with a window (Xvfb, on the display it picks)."""

    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.server.kill()
            raise AssertionError("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=60)


class NsisPlugin(NativeImagesTest):
    """The README's script through tovrik.nsh, one installer for each bitness."""

    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_with_a_window_each_line_is_in_the_details_and_the_uninstall_removes_the_folder(self):
        for what, row in PLUGIN_INSTALLERS.items():
            with self.subTest(what):
                work = self.start(what, row)
                target = work / "Tovrik Démo"
                installer, probe = self.build(work, row)
                self.assertEqual(self.run_line(work, row, f'"{windows_path(installer)}" '
                                                          f"/D={windows_path(target)}", True), 0)
                self.assertRuns([(ngen_path(p), ["install", path, "/queue", "/silent"])
                                 for p in row.planted for path in self.paths(target)])
                log = self.report(target / "native-images.log")
                self.assertEqual(log[-1], "result: 0, every entry done as meant")
                result, stack, details = self.probe(probe / "install.txt")
                self.assertEqual((result, stack), ("result 0", "stack empty"))
                # Each line of the report, in order, one after the other, and no error line.
                self.assertEqual(self.report_lines(details, log[0]), log)
                self.assertNotIn(ERRORS_LINE.format(windows_path(target)), details)

                # Not in place: the uninstaller copies itself away, so that it can be deleted too.
                self.runs_log.unlink()
                self.run_line(work, row, f'"{windows_path(target / "uninstall.exe")}"', True)
                self.wait_for_prefix(row)
                self.assertRuns([(ngen_path(p), ["uninstall", path, "/silent"])
                                 for p in row.planted for path in self.paths(target)])
                self.assertFalse(target.exists(), "the uninstall left the folder behind")
                result, stack, details = self.probe(probe / "uninstall.txt")
                self.assertEqual((result, stack), ("result 0", "stack empty"))
                uninstall = self.report_lines(details, "tovrik uninstall: ")
                self.assertEqual(uninstall[-1], "result: 0, every entry done as meant")
                # The install's lines less what it asked its ngen afterwards.
                asked = [line for line in log if CONFIRM_LINE.match(line)]
                self.assertEqual(len(uninstall), len(log) - len(asked))

    def test_a_result_of_one_sets_the_error_flag(self):
        for what, row in PLUGIN_INSTALLERS.items():
            with self.subTest(what):
                work = self.start(what, row)
                target = work / "Tovrik Démo"
                installer, probe = self.build(work, row, listed=("Gone.dll",))
                self.assertEqual(self.run_line(work, row, f'"{windows_path(installer)}" '
                                                          f"/D={windows_path(target)}", True), 0)
                result, stack, details = self.probe(probe / "install.txt")
                self.assertEqual((result, stack), ("result 1", "stack empty"))
                log = self.report(target / "native-images.log")
                self.assertEqual(self.report_lines(details, log[0]), log)
                # The script's IfErrors, right after the macro, took its error branch.
                self.assertEqual(details[-1], ERRORS_LINE.format(windows_path(target)))

    def test_silent_the_result_is_pushed_and_nothing_is_written_to_a_window(self):
        for what, row in PLUGIN_INSTALLERS.items():
            with self.subTest(what):
                work = self.start(what, row)
                target = work / "Tovrik Démo"
                installer, probe = self.build(work, row, listed=("Gone.dll",))
                self.assertEqual(self.run_line(work, row, f'"{windows_path(installer)}" /S '
                                                          f"/D={windows_path(target)}", False), 0)
                self.assertRuns([(ngen_path(p), ["install", path, "/queue", "/silent"])
                                 for p in row.planted for path in self.paths(target)])
                self.assertEqual(self.report(target / "native-images.log")[-1],
                                 "result: 1, some entries were not done as meant")
                self.assertEqual(self.probe(probe / "install.txt"), ("result 1", "stack empty", []))
                self.runs_log.unlink()
                self.run_line(work, row, f'"{windows_path(target / "uninstall.exe")}" /S', False)
                self.wait_for_prefix(row)
                self.assertEqual(len(self.ngen_runs()), 2 * len(row.planted))
                self.assertFalse(target.exists(), "the uninstall left the folder behind")

    def test_set_details_print_says_where_the_lines_go(self):
        row = PLUGIN_INSTALLERS["x86-unicode"]
        # NSIS's own lines say the same: listonly keeps "Output folder:" in the list.
        for mode, in_list in (("none", False), ("textonly", False), ("listonly", True)):
            with self.subTest(mode):
                work = self.start(mode, row)
                target = work / "Tovrik Démo"
                installer, probe = self.build(work, row, before_call=f"  SetDetailsPrint {mode}\n")
                self.assertEqual(self.run_line(work, row, f'"{windows_path(installer)}" '
                                                          f"/D={windows_path(target)}", True), 0)
                details = self.probe(probe / "install.txt")[2]
                log = self.report(target / "native-images.log")
                self.assertEqual(self.report_lines(details, log[0]), log if in_list else [])

    def test_an_ansi_installer_is_stopped_by_the_include_file(self):
        source = self.root / "ansi"
        (source / "tovrik").mkdir(parents=True)
        shutil.copy(INCLUDES / "tovrik.nsh", source / "tovrik" / "tovrik.nsh")
        nsi = (INSTALLERS / PLUGIN_SCRIPT).read_text(encoding="utf-8")
        self.assertEqual(nsi.count("\nUnicode true\n"), 1)
        (source / PLUGIN_SCRIPT).write_text(nsi.replace("\nUnicode true\n", "\nUnicode false\n"),
                                            encoding="utf-8")
        result = subprocess.run(["makensis", "-V2", PLUGIN_SCRIPT], cwd=source,
                                capture_output=True, text=True, timeout=300)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the plug-in is for Unicode installers", result.stdout + result.stderr)

    def start(self, what, row) -> Path:
        work = self.root / what
        work.mkdir()
        self.runs_log = work / "ngen-runs.jsonl"
        self.remove_frameworks(ARCHES[row.target.arch])
        for platform in row.planted:
            self.plant_ngen(row.target.arch, platform)
        return work

    @staticmethod
    def paths(target):
        return [windows_path(target / name) for name in PRODUCT_FILES]

    def build(self, work, row, listed=(), before_call=""):
        """makensis on the README's script as shown, with the release's include file and both
        of its folders in tovrik\\ and the product's files beside it, and the suite's probe
        sections after it; a line may be put before the call."""
        source = work / "installer"
        release = source / "tovrik"
        for folder, dll in (("x86", X86.dll), ("x64", X64.dll)):
            (release / folder).mkdir(parents=True)
            shutil.copy(dll, release / folder / "TOVRIK.DLL")
        shutil.copy(INCLUDES / "tovrik.nsh", release / "tovrik.nsh")
        nsi = (INSTALLERS / PLUGIN_SCRIPT).read_text(encoding="utf-8")
        self.assertEqual(nsi.count(CALL_LINE), 1)
        nsi = nsi.replace(CALL_LINE, before_call + CALL_LINE)
        probe_text = (INSTALLERS / "details-probe.nsh").read_text(encoding="utf-8")
        (source / PLUGIN_SCRIPT).write_text(nsi + "\n" + probe_text, encoding="utf-8")
        (source / "assemblies.txt").write_bytes(b"".join(
            b"Assembly " + name.encode() + b"\r\n" for name in (*PRODUCT_FILES, *listed)))
        for name in PRODUCT_FILES:
            assemblies.copy("anycpu", source / name)
        probe = work / "probe"
        probe.mkdir()
        result = subprocess.run(["makensis", "-V2", f"-DPROBE={windows_path(probe)}",
                                 *row.makensis, PLUGIN_SCRIPT], cwd=source,
                                capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return source / "TovrikDemo.exe", probe

    @staticmethod
    def probe(path):
        """(the result line, the stack line, the details list's lines) a probe section wrote."""
        lines = path.read_bytes().decode("utf-16-le").splitlines()
        return lines[0], lines[1], [l[len("list: "):] for l in lines[2:]]

    @staticmethod
    def report_lines(details, first):
        """The run's lines in the details list: from its first line to its result line."""
        starts = [i for i, line in enumerate(details) if line.startswith(first)]
        if not starts:
            return []
        end = next(i for i in range(starts[0], len(details)) if details[i].startswith("result: "))
        return details[starts[0]:end + 1]

    def run_line(self, work, row, command_line, window) -> int:
        command = work / "command.txt"
        command.write_bytes(command_line.encode("cp1252"))
        env = self.environment(row.target.arch, LANG)
        if window:
            env["DISPLAY"] = self.display.name
        result = subprocess.run(["wine", str(PROGRAMS / "runline.exe"), windows_path(command)],
                                env=env, capture_output=True, timeout=600)
        self.assertNoPathNgen()
        return result.returncode

    def wait_for_prefix(self, row):
        """Until every process of the prefix has ended: an uninstaller not run in place returns
        at once, and its copy goes on."""
        env = self.environment(row.target.arch, LANG)
        subprocess.run(["wineserver", "-w"], env=env, timeout=600, check=True)


if __name__ == "__main__":
    unittest.main()
