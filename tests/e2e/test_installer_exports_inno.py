"""The DLL from real Inno Setup setups, compiled by Inno Setup 6.4.1's own ISCC.exe (the npm
package that package.json pins, in build/toolchain) under Wine and run there silently on a
virtual display (Xvfb), with their uninstallers.

The script is the README's tests/e2e/installers/product.iss with the release's tovrik.iss in
tovrik\\ beside it, as an author writes it; a probe of the suite's own after the #include logs
TovrikNativeImagesResult once the setup and the uninstall are done. Each setup installs the x86
DLL: Inno Setup 6's setup is a 32-bit process, in 64-bit install mode too. The setups are compiled
once for the suite, and everything runs in the suite's own copies of the prepared prefixes."""

import os
import re
import shutil
import subprocess
import unittest
from dataclasses import dataclass
from pathlib import Path

import assemblies
from harness import ARCHES, SCRATCH, X86, copy_prefix, windows_path, wine_environment
from native_harness import NativeImagesTest, ngen_path, require_exports
from test_installer_exports_nsis import VirtualDisplay

REPOSITORY = Path(__file__).resolve().parents[2]
INSTALLERS = Path(__file__).resolve().parent / "installers"
TOOLCHAIN = Path(os.environ.get("TOVRIK_TOOLCHAIN_DIR", REPOSITORY / "build" / "toolchain"))
ISCC = TOOLCHAIN / "node_modules" / "innosetup" / "bin" / "ISCC.exe"
SCRIPT = "product.iss"
INCLUDE_LINE = '#include "tovrik\\tovrik.iss"\n'
PRODUCT_FILES = ("Demo.Core.dll", "Demo.Ui.dll")
INSTALLED = sorted(["TOVRIK.DLL", "assemblies.txt", "native-images.log", "unins000.dat",
                    "unins000.exe", *PRODUCT_FILES])
LANG = "en_US.UTF-8"  # code page 1252, which has é and no Cyrillic or kanji
WORK = SCRATCH / "InnoSetup"
PROBE = """
[Code]
<event('CurStepChanged')>
procedure ProbeCurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssDone then
    Log('probe: result ' + IntToStr(TovrikNativeImagesResult));
end;

<event('CurUninstallStepChanged')>
procedure ProbeCurUninstallStepChanged(CurUninstallStep: TUninstallStep);
begin
  if CurUninstallStep = usPostUninstall then
    Log('probe: result ' + IntToStr(TovrikNativeImagesResult));
end;
"""


@dataclass
class Setup:
    defines: tuple = ()  # ISCC's /D, which the script reads
    before_include: str = ""  # a line an author puts before the #include
    listed: tuple = ()  # what the list names besides the product's files


SETUPS = {
    "32-bit": Setup(),
    "64-bit install mode": Setup(defines=("X64",)),
    "a missing assembly": Setup(listed=("Gone.dll",)),
    "options with a constant": Setup(
        before_include="#define TOVRIK_OPTIONS '--app-base \"{app}\"'\n"),
}


def setUpModule():
    require_exports()
    if not ISCC.is_file():
        raise AssertionError(f"missing {ISCC}: run tools/setup")


class InnoSetup(NativeImagesTest):
    ARCHES_USED = ()  # the suite's own prefixes only

    @classmethod
    def setUpClass(cls):
        if WORK.exists():
            shutil.rmtree(WORK)
        WORK.mkdir(parents=True)
        cls.addClassCleanup(shutil.rmtree, WORK, ignore_errors=True)
        cls.prefixes = {}
        for arch, prefix in ARCHES.items():
            cls.prefixes[arch] = WORK / f"prefix-{arch}"
            copy_prefix(prefix, cls.prefixes[arch])
            cls.addClassCleanup(subprocess.run, ["wineserver", "-k"], capture_output=True,
                                env=wine_environment(prefix=cls.prefixes[arch], arch=arch))
        cls.display = VirtualDisplay()
        cls.addClassCleanup(cls.display.close)
        cls.setups = {what: cls.compile(what, setup) for what, setup in SETUPS.items()}
        # The setups join the prefix's session, which must have a display: ISCC's must end first.
        subprocess.run(["wineserver", "-w"], env=wine_environment(prefix=cls.prefixes["win32"]),
                       check=True, timeout=300)

    @classmethod
    def compile(cls, what, setup) -> Path:
        """ISCC on the README's script, with the release's include file and its x86 folder in
        tovrik\\ and the product's files beside it, and the probe after it."""
        source = WORK / re.sub(r"[^A-Za-z0-9]+", "-", what)
        (source / "tovrik" / "x86").mkdir(parents=True)
        shutil.copy(X86.dll, source / "tovrik" / "x86" / "TOVRIK.DLL")
        shutil.copy(REPOSITORY / "installers" / "tovrik.iss", source / "tovrik" / "tovrik.iss")
        script = (INSTALLERS / SCRIPT).read_text(encoding="utf-8")
        if script.count(INCLUDE_LINE) != 1:
            raise AssertionError(f"{SCRIPT} has no single line {INCLUDE_LINE!r}")
        script = script.replace(INCLUDE_LINE, setup.before_include + INCLUDE_LINE) + PROBE
        (source / SCRIPT).write_text(script, encoding="utf-8-sig")
        (source / "assemblies.txt").write_bytes(b"".join(
            b"Assembly " + name.encode() + b"\r\n" for name in (*PRODUCT_FILES, *setup.listed)))
        for name in PRODUCT_FILES:
            assemblies.copy("anycpu", source / name)
        output = source / "iscc-output.txt"
        with open(output, "wb") as sink:
            result = subprocess.run(["wine", str(ISCC), "/Q", *(f"/D{d}" for d in setup.defines),
                                     SCRIPT], cwd=source, env=wine_environment(
                                         prefix=cls.prefixes["win32"]),
                                     stdout=sink, stderr=subprocess.STDOUT, timeout=300)
        if result.returncode != 0:
            raise AssertionError(f"ISCC failed on {what}: {output.read_bytes()!r}")
        return source / "Output" / "TovrikDemo.exe"

    def begin(self, what, arch, planted):
        self.work = self.root / re.sub(r"[^A-Za-z0-9]+", "-", what)
        self.work.mkdir()
        self.runs_log = self.work / "ngen-runs.jsonl"
        self.arch = arch
        self.remove_frameworks(self.prefixes[arch])
        self.addCleanup(self.remove_frameworks, self.prefixes[arch])
        for platform in planted:
            self.plant_ngen(arch, platform, prefix=self.prefixes[arch])

    def run_windows(self, *command, log, wait=False):
        """Runs a setup or uninstaller silently with its log; with wait, until every process of
        the prefix has ended (an uninstaller goes on in a copy of itself; a setup waits for its
        own). Returns the exit code and the log's lines. Output goes to files: the prefix's
        services, started by the first program of a session, hold the Unix ends they got until
        the session ends."""
        env = wine_environment(self.log, LANG, prefix=self.prefixes[self.arch], arch=self.arch)
        env["DISPLAY"] = self.display.name
        with open(self.work / "wine-output.txt", "wb") as sink:
            result = subprocess.run(["wine", *map(str, command), "/VERYSILENT",
                                     "/SUPPRESSMSGBOXES", f"/LOG={windows_path(log)}"], env=env,
                                    stdout=sink, stderr=subprocess.STDOUT, timeout=600)
        if wait:
            subprocess.run(["wineserver", "-w"], env=env, timeout=600, check=True)
        self.assertNoPathNgen()
        lines = log.read_bytes().decode("utf-8-sig", "replace").splitlines() if log.exists() else []
        return result.returncode, [line.split("   ", 1)[-1] for line in lines]

    def install(self, setup, app=None):
        directory = () if app is None else (f"/DIR={windows_path(app)}",)
        return self.run_windows(self.setups[setup], *directory, log=self.work / "setup.log")

    def uninstall(self, app):
        return self.run_windows(app / "unins000.exe", log=self.work / "uninstall.log", wait=True)

    def assertSetupLog(self, code, log, result):
        self.assertEqual(code, 0, log)
        self.assertIn("Setup version: Inno Setup version 6.4.1", log)
        self.assertIn(f"probe: result {result}", log)

    def test_the_readme_script_installs_and_its_uninstaller_removes_everything(self):
        program_files = self.prefixes["win64"] / "drive_c" / "Program Files" / "Tovrik Demo"
        # (setup, prefix, the folder it is given or None for its default, where that lies, the
        # frameworks of that Windows, whose ngens the default "all" starts, install mode)
        rows = {
            "32-bit Windows": ("32-bit", "win32", "Tovrik Démo", None, (32,), "No"),
            "64-bit install mode": ("64-bit install mode", "win64", None, program_files,
                                    (32, 64), "Yes"),
            "a folder outside the ANSI code page": ("32-bit", "win32", "Tovrik Демо 表", None,
                                                    (32,), "No"),
        }
        for what, (setup, arch, folder, default, planted, mode) in rows.items():
            with self.subTest(what):
                self.begin(what, arch, planted)
                app = self.work / folder if folder else default
                code, log = self.install(setup, app if folder else None)
                self.assertSetupLog(code, log, 0)
                self.assertIn(f"64-bit install mode: {mode}", log)
                self.assertEqual(sorted(p.name for p in app.iterdir()), INSTALLED)
                self.assertEqual((app / "TOVRIK.DLL").read_bytes(), X86.dll.read_bytes())
                paths = [self.app_path(app, name) for name in PRODUCT_FILES]
                self.assertRuns([(ngen_path(p), ["install", path, "/queue", "/silent"])
                                 for p in planted for path in paths])
                report = self.report(app / "native-images.log")
                self.assertEqual(report[-1], "result: 0, every entry done as meant")

                self.runs_log.unlink()
                code, log = self.uninstall(app)
                self.assertUninstallLog(code, log, 0)
                self.assertRuns([(ngen_path(p), ["uninstall", path, "/silent"])
                                 for p in planted for path in paths])
                # The log and the DLL went, so {app} could go too.
                self.assertFalse(app.exists(), "the uninstall left {app} behind")

    def test_a_missing_assembly_gives_one_and_the_setup_still_succeeds(self):
        self.begin("missing", "win32", (32,))
        app = self.work / "Tovrik Démo"
        code, log = self.install("a missing assembly", app)
        self.assertSetupLog(code, log, 1)
        paths = [self.app_path(app, name) for name in PRODUCT_FILES]
        self.assertRuns([(ngen_path(32), ["install", path, "/queue", "/silent"])
                         for path in paths])
        report = self.report(app / "native-images.log")
        self.assertEqual(report[-1], "result: 1, some entries were not done as meant")
        self.assertTrue(any("Gone.dll" in line for line in report), report)
        code, log = self.uninstall(app)
        self.assertUninstallLog(code, log, 1)
        self.assertFalse(app.exists(), "the uninstall left {app} behind")

    def test_a_constant_in_the_options_is_expanded(self):
        self.begin("options", "win32", (32,))
        app = self.work / "Tovrik Démo"
        code, log = self.install("options with a constant", app)
        self.assertSetupLog(code, log, 0)
        base = f"/AppBase:{windows_path(app)}"
        paths = [self.app_path(app, name) for name in PRODUCT_FILES]
        self.assertRuns([(ngen_path(32), ["install", path, base, "/queue", "/silent"])
                         for path in paths])
        self.runs_log.unlink()
        code, log = self.uninstall(app)
        self.assertUninstallLog(code, log, 0)
        self.assertRuns([(ngen_path(32), ["uninstall", path, base, "/silent"]) for path in paths])
        self.assertFalse(app.exists(), "the uninstall left {app} behind")

    def assertUninstallLog(self, code, log, result):
        self.assertEqual(code, 0, log)
        self.assertIn(f"probe: result {result}", log)
        self.assertIn("Uninstallation process succeeded.", log)

    def app_path(self, app, name) -> str:
        """How the setup names a file of {app}: on drive Z:, or below C:\\."""
        drive_c = self.prefixes[self.arch] / "drive_c"
        if drive_c in app.parents:
            return "C:\\" + str(app.relative_to(drive_c) / name).replace("/", "\\")
        return windows_path(app / name)


if __name__ == "__main__":
    unittest.main()
