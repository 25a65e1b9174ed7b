"""The MSI custom actions in real packages: tests/e2e/installers/tovrik.wxs, built by wixl with the
x86 TOVRIK.DLL in its Binary table, and tovrik-x64.wxs, built by wixl -a x64 with the x64 one,
their commit and rollback types set by installers/fix-types.sh, installed, repaired, upgraded and
removed by Wine's msiexec. The actions run in msiexec's custom action server (of the DLL's
bitness), so the planted ngens take their orders from their config files, not from this test's
environment."""

import shutil
import subprocess
import unittest
from dataclasses import dataclass
from pathlib import Path

import assemblies
from harness import ARCHES, X64, X86, windows_path
from native_harness import NGEN_LINE, RESULT_LINE, NativeImagesTest, ngen_path, require_exports

setUpModule = require_exports

INSTALLERS = Path(__file__).resolve().parent / "installers"
PRODUCT_FILES = ("Demo.Core.dll", "Demo.Ui.dll")  # what tovrik.wxs installs beside its list
ERROR_INSTALL_FAILURE = 1603
# A later step of the product's own that fails: the install's, or the removal's, script is rolled
# back. It is the library's install with --strict over a list that is not there.
FAILING_STEPS = """
    <CustomAction Id="FailInstall" BinaryKey="Tovrik" DllEntry="InstallNativeImagesMsi"
                  Execute="deferred" Impersonate="no" Return="check" />
    <CustomAction Id="SetFailInstall" Property="FailInstall"
                  Value="--strict --list &quot;[INSTALLDIR]none.txt&quot; &quot;[INSTALLDIR]&quot;" />
    <CustomAction Id="FailRemoval" BinaryKey="Tovrik" DllEntry="InstallNativeImagesMsi"
                  Execute="deferred" Impersonate="no" Return="check" />
    <CustomAction Id="SetFailRemoval" Property="FailRemoval"
                  Value="--strict --list &quot;[INSTALLDIR]none.txt&quot; &quot;[INSTALLDIR]&quot;" />
""", """
      <Custom Action="SetFailRemoval" Sequence="3430">REMOVE="ALL" AND TEST_FAIL</Custom>
      <Custom Action="FailRemoval" Sequence="3431">REMOVE="ALL" AND TEST_FAIL</Custom>
      <Custom Action="SetFailInstall" Sequence="6530">NOT REMOVE="ALL" AND TEST_FAIL</Custom>
      <Custom Action="FailInstall" Sequence="6531">NOT REMOVE="ALL" AND TEST_FAIL</Custom>
"""


@dataclass
class Row:
    arch: str
    planted: tuple  # platforms with a framework ngen
    listed: tuple  # the assemblies the package's list names
    install_exit: int
    result: int  # as the report says it
    strict: bool = False
    list_file: str = ""  # in place of the product's own list, in the actions' data
    target: object = X86  # the DLL in the package, and so the package's platform
    options: str = ""  # more options, before the actions' --list


ROWS = {
    "every found assembly, one listed assembly missing": Row(
        "win32", (32,), (*PRODUCT_FILES, "Demo.Legacy.dll"), 0, 1),
    # msiexec is 64-bit there, and its custom action server for this 32-bit DLL is not.
    "both frameworks on 64-bit Windows": Row("win64", (32, 64), PRODUCT_FILES, 0, 0),
    # A missing framework never fails an install.
    "no framework ngen at all": Row("win32", (), PRODUCT_FILES, 0, 1),
    "strict, every entry done": Row("win32", (32,), PRODUCT_FILES, 0, 0, strict=True),
    # The install runs at commit, where a failure would roll the product's files back and leave
    # the images queued before it: --strict has no effect there, and the report says so.
    "strict, no framework ngen": Row("win32", (), PRODUCT_FILES, 0, 1, strict=True),
    "an x64 package, both frameworks": Row("win64", (32, 64), PRODUCT_FILES, 0, 0, target=X64),
    "an x64 package, strict, no 64-bit framework": Row(
        "win64", (32,), PRODUCT_FILES, 0, 1, strict=True, target=X64),
}


class MsiTest(NativeImagesTest):
    """Builds and runs the packages; its tests are its subclasses'."""

    def use_work(self, name):
        self.work = self.root / name
        self.work.mkdir()
        self.runs_log = self.work / "ngen-runs.jsonl"

    def build_package(self, row, version="1.0.0", steps=("", ""), name="package") -> Path:
        """The package built by wixl from the .wxs that installer authors are shown, in a
        folder with the files it names (wixl takes only paths relative to the .wxs), its types
        fixed as the README says. steps: more custom actions and their places in the sequence."""
        source = self.work / name
        source.mkdir()
        script = "tovrik-x64.wxs" if row.target is X64 else "tovrik.wxs"
        wxs = (INSTALLERS / script).read_text(encoding="utf-8")
        if row.strict or row.options:
            self.assertEqual(wxs.count('Value="--list '), 4)
            options = " ".join(filter(None, ["--strict" if row.strict else "", row.options]))
            wxs = wxs.replace('Value="--list ', f'Value="{options} --list ')
        if row.list_file:
            own = "&quot;[INSTALLDIR]assemblies.txt&quot;"
            self.assertEqual(wxs.count(own), 4)
            wxs = wxs.replace(own, f"&quot;{row.list_file}&quot;")
        wxs = wxs.replace('Version="1.0.0"', f'Version="{version}"', 1)
        wxs = wxs.replace("    <InstallExecuteSequence>", steps[0] + "    <InstallExecuteSequence>")
        wxs = wxs.replace("    </InstallExecuteSequence>", steps[1] + "    </InstallExecuteSequence>")
        (source / script).write_text(wxs, encoding="utf-8")
        # The DLL in the folder of its platform, as the release zip has it.
        (source / row.target.name).mkdir()
        shutil.copy(row.target.dll, source / row.target.name / "TOVRIK.DLL")
        (source / "assemblies.txt").write_bytes(
            b"".join(b"Assembly " + name.encode() + b"\r\n" for name in row.listed))
        for name in PRODUCT_FILES:
            assemblies.copy("anycpu", source / name)
        arch = ["-a", "x64"] if row.target is X64 else []
        for command in (["wixl", *arch, "-o", "demo.msi", script],
                        [INSTALLERS / "fix-types.sh", "demo.msi"]):
            result = subprocess.run(command, cwd=source, capture_output=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return source / "demo.msi"

    @staticmethod
    def install_directory(row):
        """Where the package installs by default: a 32-bit package on 64-bit Windows goes to
        Program Files (x86), an x64 one to Program Files. As Windows names it and as a Unix
        path."""
        folder = ("Program Files (x86)" if row.arch == "win64" and row.target is X86 else
                  "Program Files")
        return (f"C:\\{folder}\\Tovrik Demo\\",
                ARCHES[row.arch] / "drive_c" / folder / "Tovrik Demo")

    def msiexec(self, arch, action, package, name, *properties):
        """Runs msiexec silently with a verbose log; returns its exit code and the log's lines.
        A batch file tells the exit code whole, where the wine command would give only its low
        byte (1603 would be 67)."""
        log = self.work / f"{name}.log"
        script = self.work / f"{name}.bat"
        script.write_bytes(
            f'@msiexec {action} "{windows_path(package)}" {" ".join(properties)} /qn '
            f'/l*v "{windows_path(log)}"\r\n'
            f"@echo msiexec exit code %ERRORLEVEL%\r\n".encode())
        result = subprocess.run(["wine", "cmd", "/c", windows_path(script)],
                                env=self.environment(arch), capture_output=True, timeout=600)
        out = result.stdout.decode("latin-1").split()
        self.assertGreaterEqual(len(out), 4, result.stdout + result.stderr)
        self.assertEqual(out[-4:-1], ["msiexec", "exit", "code"], out)
        lines = log.read_bytes().decode("cp1252", "replace").splitlines() if log.exists() else []
        return int(out[-1]), lines


class MsiPackage(MsiTest):
    def test_install_and_removal(self):
        for what, row in ROWS.items():
            with self.subTest(what):
                self.use_work(what.replace(" ", "-").replace(",", ""))
                for arch in self.ARCHES_USED:
                    self.remove_frameworks(ARCHES[arch])
                for platform in row.planted:
                    self.plant_ngen(row.arch, platform)
                self.install_and_remove(row, self.build_package(row))

    def test_a_product_below_a_folder_with_no_ansi_name(self):
        # Nothing between the installer and ngen needs ANSI: the paths reach ngen as they are.
        row = Row("win32", (32,), PRODUCT_FILES, 0, 0)
        self.use_work("no-ansi-name")
        self.plant_ngen(row.arch, 32)
        package = self.build_package(row)
        installed = "C:\\李\\Tovrik Demo\\"
        unix_installed = ARCHES[row.arch] / "drive_c" / "李" / "Tovrik Demo"
        shutil.rmtree(unix_installed.parent, ignore_errors=True)
        self.addCleanup(shutil.rmtree, unix_installed.parent, ignore_errors=True)
        paths = [installed + name for name in PRODUCT_FILES]
        for action, expected in (("/i", [(ngen_path(32), ["install", p, "/queue", "/silent"])
                                         for p in paths]),
                                 ("/x", [(ngen_path(32), ["uninstall", p, "/silent"])
                                         for p in paths])):
            self.runs_log.unlink(missing_ok=True)
            # Straight from wine, which hands msiexec its arguments in UTF-16; the exit code's
            # low byte is enough here, where success is 0.
            result = subprocess.run(["wine", "msiexec", action, windows_path(package),
                                     f"INSTALLDIR={installed}", "/qn"],
                                    env=self.environment(row.arch), capture_output=True,
                                    timeout=600)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertRuns(expected)

    def test_a_list_outside_the_product_is_not_read(self):
        # The elevated action's data may carry public properties from whoever starts the
        # installer: it reads only a list below one of its roots.
        row = Row("win32", (32,), PRODUCT_FILES, 0, 2, list_file="C:\\windows\\win.ini")
        self.use_work("outside")
        self.plant_ngen(row.arch, 32)
        package = self.build_package(row)
        installed, unix_installed = self.install_directory(row)
        shutil.rmtree(unix_installed, ignore_errors=True)
        code, log = self.msiexec(row.arch, "/i", package, "install")
        try:
            self.assertEqual(code, 0, log[-40:])
            self.assertEqual(self.ngen_runs(), [])
            self.assertTrue(any("must lie below one of the roots" in line for line in log),
                            log[-40:])
            self.assertFalse(any("[fonts]" in line.lower() for line in log))  # win.ini's
        finally:
            self.msiexec(row.arch, "/x", package, "cleanup")

    def test_a_folder_link_inside_the_product_leads_nowhere_outside(self):
        # A link in the product's folder that whoever can write there made, in the list's path and
        # in the log's: compared on disk, the list lies outside the roots, and the log opens
        # elsewhere; the action reads neither and creates nothing there.
        outside = self.root / "outside"
        outside.mkdir()
        assemblies.copy("anycpu", outside / "Elsewhere.dll")
        (outside / "assemblies.txt").write_bytes(
            f"Path {windows_path(outside / 'Elsewhere.dll')}\r\n".encode())
        rows = {"the list": (Row("win32", (32,), PRODUCT_FILES, 0, 2,
                                 list_file="[INSTALLDIR]lnk\\assemblies.txt"),
                             "which does not"),
                "the log": (Row("win32", (32,), PRODUCT_FILES, 0, 2,
                                options="--log &quot;[INSTALLDIR]lnk\\report.log&quot;"),
                            "a link or a mount point on its path leads elsewhere")}
        for what, (row, says) in rows.items():
            with self.subTest(what):
                self.use_work(what.replace(" ", "-"))
                self.plant_ngen(row.arch, 32)
                package = self.build_package(row)
                _, unix_installed = self.install_directory(row)
                shutil.rmtree(unix_installed, ignore_errors=True)
                unix_installed.mkdir(parents=True)
                (unix_installed / "lnk").symlink_to(outside, target_is_directory=True)
                code, log = self.msiexec(row.arch, "/i", package, "install")
                try:
                    self.assertEqual(code, 0, log[-40:])
                    self.assertEqual(self.ngen_runs(), [])
                    self.assertTrue(any(says in line for line in log), log[-40:])
                    self.assertEqual(sorted(p.name for p in outside.iterdir()),
                                     ["Elsewhere.dll", "assemblies.txt"])
                finally:
                    self.msiexec(row.arch, "/x", package, "cleanup")
                    (unix_installed / "lnk").unlink(missing_ok=True)

    def install_and_remove(self, row, package):
        installed, unix_installed = self.install_directory(row)
        shutil.rmtree(unix_installed, ignore_errors=True)
        paths = [installed + name for name in PRODUCT_FILES]
        code, log = self.msiexec(row.arch, "/i", package, "install")
        try:
            self.assertEqual(code, row.install_exit, log[-40:])
            # Also where --strict then fails the install: the ngens there were run first.
            self.assertRuns([(ngen_path(p), ["install", path, "/queue", "/silent"])
                             for p in row.planted for path in paths])
            self.assertReportIn(log, row, paths)
            self.assertEqual(any("--strict has no effect at commit" in line for line in log),
                             row.strict, log[-40:])
            if row.install_exit != 0:
                # Rolled back: nothing of the product stays.
                self.assertFalse(any(unix_installed.glob("*")), list(unix_installed.glob("*")))
                return
            self.assertEqual(sorted(p.name for p in unix_installed.iterdir()),
                             sorted(["assemblies.txt", *PRODUCT_FILES]))
        except BaseException:
            if row.install_exit == 0:
                self.msiexec(row.arch, "/x", package, "cleanup")
            raise

        self.runs_log.unlink(missing_ok=True)
        code, log = self.msiexec(row.arch, "/x", package, "remove")
        self.assertEqual(code, 0, log[-40:])
        # Native images go while the assemblies are still there to name.
        self.assertRuns([(ngen_path(p), ["uninstall", path, "/silent"])
                         for p in row.planted for path in paths])
        self.assertReportIn(log, row, paths)
        self.assertFalse(any(unix_installed.glob("*")), list(unix_installed.glob("*")))

    def assertReportIn(self, log, row, paths):
        """The report's lines in the installer's log, one ngen line per run."""
        ngen_lines = [line for line in log if NGEN_LINE.match(line)]
        self.assertEqual(len(ngen_lines), len(paths) * len(row.planted), log[-40:])
        for path in paths:
            self.assertEqual(sum(f'"{path}"' in line for line in ngen_lines), len(row.planted),
                             ngen_lines)
        self.assertEqual([m.group(1) for m in map(RESULT_LINE.match, log) if m],
                         [str(row.result)], log[-40:])


class MsiLifecycle(MsiTest):
    """A product's whole life under Windows Installer, on 32-bit Windows, with the stand-in ngen's
    log as the proof. Where Wine's msi differs from Windows (docs/HACKING.md), a test runs what
    Windows would."""

    ROW = Row("win32", (32,), PRODUCT_FILES, 0, 0)
    ARCHES_USED = ("win32",)

    def setUp(self):
        super().setUp()
        self.installed, self.unix_installed = self.install_directory(self.ROW)
        shutil.rmtree(self.unix_installed, ignore_errors=True)
        self.paths = [self.installed + name for name in PRODUCT_FILES]

    def start(self, name, row=ROW, **package):
        """A fresh folder and the package, with the 32-bit ngen planted."""
        self.use_work(name)
        self.plant_ngen(row.arch, 32)
        return self.build_package(row, **package)

    def runs(self, action, paths=None):
        tail = ["/queue", "/silent"] if action == "install" else ["/silent"]
        return [(ngen_path(32), [action, path, *tail]) for path in paths or self.paths]

    def images(self):
        """The paths whose images the ngen log leaves installed: each path's last word."""
        last = {}
        for _, arguments in self.ngen_runs():
            last[arguments[1]] = arguments[0]
        return sorted(path for path, action in last.items() if action == "install")

    def install(self, package, name="install", *properties, remove_after=True):
        code, log = self.msiexec("win32", "/i", package, name, *properties)
        self.assertEqual(code, 0, log[-40:])
        if remove_after:
            self.addCleanup(self.msiexec, "win32", "/x", package, f"cleanup-{name}")
        return log

    def test_a_failed_install_asks_ngen_nothing(self):
        # The images are made at commit, which a failed install never reaches.
        package = self.start("failed-install", steps=FAILING_STEPS)
        code, log = self.msiexec("win32", "/i", package, "install", "TEST_FAIL=1")
        self.assertEqual(code, ERROR_INSTALL_FAILURE, log[-40:])
        self.assertEqual(self.ngen_runs(), [])
        self.assertFalse(any(self.unix_installed.glob("*")))

    def test_a_failed_removal_ends_with_the_images_installed_again(self):
        package = self.start("failed-removal", steps=FAILING_STEPS)
        log = self.install(package)
        self.assertIn(words_phase("commit"), log)
        self.assertNotIn(words_phase("deferred"), log)
        self.runs_log.unlink()
        code, log = self.msiexec("win32", "/x", package, "remove", "TEST_FAIL=1")
        self.assertEqual(code, ERROR_INSTALL_FAILURE, log[-40:])
        self.assertRuns(self.runs("uninstall") + self.runs("install"))
        self.assertIn(words_phase("rollback"), log)
        self.assertEqual(self.images(), sorted(self.paths))

    def test_with_rollback_disabled_the_install_runs_in_the_script(self):
        # Windows runs no commit action then; Wine's runs it too, and so queues each twice.
        package = self.start("rollback-disabled")
        log = self.install(package, "install", "DISABLEROLLBACK=1")
        self.assertIn(words_phase("deferred"), log)
        self.assertEqual(self.images(), sorted(self.paths))
        self.assertGreaterEqual(self.ngen_runs().count(self.runs("install")[0]), 1)

    def test_an_upgrade_keeps_the_new_versions_images(self):
        # Wine starts the old version's removal without UPGRADINGPRODUCTCODE, which Windows
        # sets, wherever RemoveExistingProducts stands. Where the removal comes first or inside
        # the new version's script, the new version's commit queues the images after it; after
        # InstallFinalize, the removal is run here as Windows runs it.
        for placement in (1401, 1510, 6570, 6610):
            with self.subTest(placement=placement):
                name = f"upgrade-{placement}"
                self.use_work(name)
                self.plant_ngen("win32", 32)
                old = self.build_package(self.ROW, name="v1")
                by_hand = placement == 6610
                sequence = (f'      <RemoveExistingProducts Sequence="{placement}">'
                            f'{"TEST_NEVER" if by_hand else ""}</RemoveExistingProducts>\n')
                new = self.build_package(self.ROW, version="2.0.0", steps=("", sequence),
                                         name="v2")
                try:
                    self.install(old, "install-v1", remove_after=False)
                    self.install(new, "install-v2", remove_after=False)
                    if by_hand:
                        code, log = self.msiexec("win32", "/x", old, "remove-v1",
                                                 f"UPGRADINGPRODUCTCODE={product_code(new)}")
                        self.assertEqual(code, 0, log[-40:])
                    self.assertEqual(self.images(), sorted(self.paths))
                    self.assertEqual(sorted(p.name for p in self.unix_installed.iterdir()),
                                     sorted(["assemblies.txt", *PRODUCT_FILES]))
                finally:
                    self.msiexec("win32", "/x", new, "cleanup-v2")
                    shutil.rmtree(self.unix_installed, ignore_errors=True)

    def test_a_repair_queues_again(self):
        # Wine's msiexec /f repairs nothing; REINSTALL is what it sets on Windows.
        package = self.start("repair")
        self.install(package)
        self.runs_log.unlink()
        self.install(package, "repair", "REINSTALL=ALL", "REINSTALLMODE=omus")
        self.assertRuns(self.runs("install"))

    def test_a_strict_removal_with_a_missing_assembly_succeeds(self):
        package = self.start("strict-removal", row=Row("win32", (32,), PRODUCT_FILES, 0, 0,
                                                        strict=True))
        self.install(package)
        (self.unix_installed / "Demo.Ui.dll").unlink()  # deleted by the user
        self.runs_log.unlink()
        code, log = self.msiexec("win32", "/x", package, "remove")
        self.assertEqual(code, 0, log[-40:])
        self.assertRuns(self.runs("uninstall", self.paths[:1]))
        self.assertEqual([m.group(1) for m in map(RESULT_LINE.match, log) if m], ["1"])

    def test_the_users_cancel_stops_before_the_next_ngen(self):
        # A setup program with its own window answers IDCANCEL to the progress of the second
        # assembly's removal. Windows would then roll back what the first removal did; Wine
        # stops the script and undoes nothing.
        package = self.start("cancel")
        self.install(package)
        self.runs_log.unlink()
        messages = self.work / "messages.txt"
        result = subprocess.run(
            ["wine", X86.programs / "msi_ui.exe", windows_path(messages), windows_path(package),
             "REMOVE=ALL", "Demo.Ui.dll"], env=self.environment("win32"), capture_output=True,
            timeout=600)
        shown = messages.read_text(encoding="utf-8").splitlines()
        self.assertEqual(result.stdout.split()[-2:], [b"result", b"1602"], shown)
        self.assertRuns(self.runs("uninstall", self.paths[:1]))
        self.assertTrue(any(line.startswith("ActionStart: ") and
                            line.endswith(" UninstallNativeImagesMsi. Removing native images")
                            for line in shown), shown)
        steps = [line for line in shown  # the standard actions' own come first
                 if line.startswith("ActionData") and line.endswith(" (32)")]
        self.assertEqual(steps, [f"ActionData: {self.paths[0]} (32)",
                                 f"ActionData (cancelled): {self.paths[1]} (32)"], shown)


def words_phase(phase):
    """The report's first line from an MSI export, as the installer's log has it."""
    return f"tovrik: run by Windows Installer as a {phase} action"


def product_code(package) -> str:
    table = subprocess.run(["msiinfo", "export", str(package), "Property"], capture_output=True,
                           text=True, timeout=60, check=True).stdout
    return next(line.split("\t")[1] for line in table.splitlines()
                if line.startswith("ProductCode\t"))


if __name__ == "__main__":
    unittest.main()
