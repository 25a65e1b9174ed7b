"""The MSI custom actions in real packages, built as an installer author builds them:
tests/e2e/installers/product.wxs, a product in two features that includes the release's
installers/tovrik-native-images.wxi, built by wixl with the x86 TOVRIK.DLL in its Binary table,
and product-x64.wxs, built by wixl -a x64 with the x64 one; what wixl lacks is made up for in
build_package alone (sys.BUILDARCH, and the commit and rollback types by installers/fix-types.sh).
tovrik.wxs, whose own actions hand the deferred ones the plain argument line, is built and run too.
The packages are installed, changed, repaired, upgraded and removed by Wine's msiexec. The
actions run in msiexec's custom action server (of the DLL's bitness), so the planted ngens take
their orders from their config files, not from this test's environment."""

import re
import shutil
import subprocess
import unittest
from dataclasses import dataclass, replace
from pathlib import Path

import assemblies
import test_installer_exports_bad_input as bad_input
from harness import ARCHES, SCRATCH, X64, X86, windows_path, wine_environment
from native_harness import NGEN_LINE, RESULT_LINE, NativeImagesTest, ngen_path, require_exports



def setUpModule():
    require_exports()
    for prefix in ARCHES:
        forget_components(prefix)

INSTALLERS = Path(__file__).resolve().parent / "installers"
INCLUDE = INSTALLERS.parents[2] / "installers" / "tovrik-native-images.wxi"
# Each file of product.wxs by the name the list gives it: where it lies below INSTALLDIR.
PRODUCT = {"Demo.Core.dll": "Demo.Core.dll", "Demo.Ui.dll": "Demo.Ui.dll",
           "Demo.Reports.dll": "plugins\\Demo.Reports.dll"}
# tovrik.wxs's, which lie beside its list.
HAND_PRODUCT = {"Demo.Core.dll": "Demo.Core.dll", "Demo.Ui.dll": "Demo.Ui.dll"}
# A listed name that no file of the package holds: the test puts it below the product's folder.
ON_DISK = ("Demo.Extra.dll", "extra\\Demo.Extra.dll")
# The types WiX writes for each action's Execute and Impersonate, which the package must hold once
# the build step is done: wixl writes the commit and rollback ones as immediate ones.
TYPES = {"include": {"TovrikScheduleNativeImages": 1, "TovrikInstallNativeImages": 3585,
                     "TovrikInstallNativeImagesNow": 3073, "TovrikReinstallNativeImages": 3329,
                     "TovrikUninstallNativeImages": 3073},
         "hand": {"InstallNativeImages": 3585, "InstallNativeImagesNow": 3073,
                  "ReinstallNativeImages": 3329, "UninstallNativeImages": 3073}}
ERROR_INSTALL_FAILURE = 1603
ERROR_INSTALL_USEREXIT = 1602
# A later step of the product's own that fails: the install's, or the removal's, script is rolled
# back. It is the library's install with --strict over a list that is not there, given its data in
# the plain form.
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
# The argument line of the package's sources, as their XML writes it.
OWN_LINE = 'Value="--list &quot;[INSTALLDIR]assemblies.txt&quot; &quot;[INSTALLDIR]&quot;"'


@dataclass
class Row:
    arch: str
    planted: tuple  # platforms with a framework ngen
    listed: tuple  # the assemblies the package's list names
    install_exit: int
    result: int  # as the report says it
    strict: bool = False
    list_file: str = ""  # in place of the product's own list, in the argument line
    target: object = X86  # the DLL in the package, and so the package's platform
    options: str = ""  # more options, before the line's --list
    form: str = "include"  # or "hand": tovrik.wxs, its eight actions copied by hand
    roots: str = ""  # more roots before the product's own, as the line's XML writes them

    @property
    def files(self):
        return HAND_PRODUCT if self.form == "hand" else PRODUCT


ROWS = {
    "every found assembly, one listed assembly missing": Row(
        "win32", (32,), (*PRODUCT, "Demo.Legacy.dll"), 0, 1),
    # msiexec is 64-bit there, and its custom action server for this 32-bit DLL is not.
    "both frameworks on 64-bit Windows": Row("win64", (32, 64), tuple(PRODUCT), 0, 0),
    # A missing framework never fails an install.
    "no framework ngen at all": Row("win32", (), tuple(PRODUCT), 0, 1),
    "strict, every entry done": Row("win32", (32,), tuple(PRODUCT), 0, 0, strict=True),
    # The install runs at commit, where a failure would roll the product's files back and leave
    # the images queued before it: --strict has no effect there, and the report says so.
    "strict, no framework ngen": Row("win32", (), tuple(PRODUCT), 0, 1, strict=True),
    "an x64 package, both frameworks": Row("win64", (32, 64), tuple(PRODUCT), 0, 0, target=X64),
    "an x64 package, strict, no 64-bit framework": Row(
        "win64", (32,), tuple(PRODUCT), 0, 1, strict=True, target=X64),
    # Packages built before the include still run: their actions' data is the plain line.
    "the hand-copied form": Row("win32", (32,), tuple(HAND_PRODUCT), 0, 0, form="hand"),
}


class MsiTest(NativeImagesTest):
    maxDiff = None
    """Builds and runs the packages; its tests are its subclasses'."""

    def use_work(self, name):
        self.work = self.root / name
        self.work.mkdir()
        self.runs_log = self.work / "ngen-runs.jsonl"

    def build_package(self, row, version="1.0.0", steps=("", ""), name="package",
                      drop=(), files=()) -> Path:
        """The package built by wixl from the product an installer author writes, in a folder
        with the files it names and the release's include and DLL beside it, as the release zip
        has them (wixl takes only paths relative to the .wxs). steps: more custom actions and
        their places in the sequence, and files what they take into the Binary table; drop:
        components the product leaves out (a later version that drops an assembly)."""
        source = self.work / name
        source.mkdir()
        for file in files:
            shutil.copy(file, source)
        script = ("tovrik.wxs" if row.form == "hand" else
                  "product-x64.wxs" if row.target is X64 else "product.wxs")
        wxs = (INSTALLERS / script).read_text(encoding="utf-8")
        lines = 4 if row.form == "hand" else 1  # the argument line in each
        self.assertEqual(wxs.count(OWN_LINE), lines)
        if row.strict or row.options:
            options = " ".join(filter(None, ["--strict" if row.strict else "", row.options]))
            wxs = wxs.replace('Value="--list ', f'Value="{options} --list ')
        if row.roots:
            wxs = wxs.replace('&quot;[INSTALLDIR]&quot;"', f'{row.roots} &quot;[INSTALLDIR]&quot;"')
        if row.list_file:
            wxs = wxs.replace("&quot;[INSTALLDIR]assemblies.txt&quot;",
                              f"&quot;{row.list_file}&quot;")
        for component in drop:
            wxs, found = re.subn(rf'\s*<Component Id="{component}" .*?</Component>', "", wxs,
                                 flags=re.S)
            wxs, refs = re.subn(rf'\s*<ComponentRef Id="{component}" />', "", wxs)
            self.assertEqual((found, refs), (1, 1), component)
        wxs = wxs.replace('Version="1.0.0"', f'Version="{version}"', 1)
        if any(steps):
            wxs = wxs.replace("  </Product>", steps[0] + "    <InstallExecuteSequence>" +
                              steps[1] + "    </InstallExecuteSequence>\n  </Product>")
        (source / script).write_text(wxs, encoding="utf-8")
        # The release's folder of the package's platform, and its include: wixl has no
        # sys.BUILDARCH, so the include it reads names the folder.
        (source / row.target.name).mkdir()
        shutil.copy(row.target.dll, source / row.target.name / "TOVRIK.DLL")
        if row.form == "include":
            include = INCLUDE.read_text(encoding="utf-8")
            self.assertEqual(include.count("$(sys.BUILDARCH)"), 1)
            (source / INCLUDE.name).write_text(
                include.replace("$(sys.BUILDARCH)", row.target.name), encoding="utf-8")
        (source / "assemblies.txt").write_bytes(
            b"".join(b"Assembly " + listed.encode() + b"\r\n" for listed in row.listed))
        for file in re.findall(r'<File Id="\w+" Source="([\w.]+\.dll)"', wxs):
            assemblies.copy("anycpu", source / file)
        arch = ["-a", "x64"] if row.target is X64 else []
        fix = [INSTALLERS / "fix-types.sh", "demo.msi"]
        if row.form == "hand":
            fix += ["InstallNativeImages", "ReinstallNativeImages"]
        for command in (["wixl", *arch, "-o", "demo.msi", script], fix):
            result = subprocess.run(command, cwd=source, capture_output=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Without its types a commit action would run before the files are there, and the
        # package would say it succeeded.
        self.assertEqual(custom_action_types(source / "demo.msi", TYPES[row.form]),
                         TYPES[row.form])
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

    def with_ui(self, arch, package, command_line, cancel=None):
        """Installs through msi_ui, a setup program's own window: its result and what it was
        shown, one line a message."""
        messages = self.work / "messages.txt"
        result = subprocess.run(
            ["wine", X86.programs / "msi_ui.exe", windows_path(messages), windows_path(package),
             command_line, *([cancel] if cancel else [])], env=self.environment(arch),
            capture_output=True, timeout=600)
        shown = messages.read_text(encoding="utf-8").splitlines()
        words = result.stdout.split()
        self.assertEqual(words[-2:-1], [b"result"], result.stdout + result.stderr)
        return int(words[-1]), shown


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
        row = Row("win32", (32,), tuple(PRODUCT), 0, 0)
        self.use_work("no-ansi-name")
        self.plant_ngen(row.arch, 32)
        package = self.build_package(row)
        installed = "C:\\李\\Tovrik Demo\\"
        unix_installed = ARCHES[row.arch] / "drive_c" / "李" / "Tovrik Demo"
        shutil.rmtree(unix_installed.parent, ignore_errors=True)
        self.addCleanup(shutil.rmtree, unix_installed.parent, ignore_errors=True)
        paths = [installed + file for file in PRODUCT.values()]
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

    def test_an_optional_folder_not_installed_stops_no_run(self):
        # A root before the list's that is not there (an optional feature's folder not
        # installed) is passed over, and the walk says it is missing. The walk is for a name no
        # file of the package holds: where the package settles every name, no root is walked.
        row = Row("win32", (32,), (*PRODUCT, "Demo.Legacy.dll"), 0, 1,
                  roots="&quot;[INSTALLDIR]Optional&quot;")
        self.use_work("optional")
        self.plant_ngen(row.arch, 32)
        self.install_and_remove(row, self.build_package(row))
        log = (self.work / "install.log").read_bytes().decode("cp1252", "replace")
        self.assertIn('Optional": does not exist', log)
        self.assertNotIn("cannot be told", log)

    def test_a_list_outside_the_product_is_not_read(self):
        # The elevated action's data may carry public properties from whoever starts the
        # installer: it reads only a list below one of its roots.
        row = Row("win32", (32,), tuple(PRODUCT), 0, 2, list_file="C:\\windows\\win.ini")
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
        rows = {"the list": (Row("win32", (32,), tuple(PRODUCT), 0, 2,
                                 list_file="[INSTALLDIR]lnk\\assemblies.txt"),
                             "which does not"),
                "the log": (Row("win32", (32,), tuple(PRODUCT), 0, 2,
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
        paths = [installed + file for file in row.files.values()]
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
            self.assertEqual(sorted(str(p.relative_to(unix_installed)).replace("/", "\\")
                                    for p in unix_installed.rglob("*") if p.is_file()),
                             sorted(["assemblies.txt", *row.files.values()]))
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
        self.assertFalse(any(p.is_file() for p in unix_installed.rglob("*")),
                         list(unix_installed.rglob("*")))

    def assertReportIn(self, log, row, paths):
        """The report's lines in the installer's log, one ngen line per run."""
        ngen_lines = [line for line in log if NGEN_LINE.match(line)]
        self.assertEqual(len(ngen_lines), len(paths) * len(row.planted), log[-40:])
        for path in paths:
            self.assertEqual(sum(f'"{path}"' in line for line in ngen_lines), len(row.planted),
                             ngen_lines)
        self.assertEqual([m.group(1) for m in map(RESULT_LINE.match, log) if m],
                         [str(row.result)], log[-40:])


class ProductTest(MsiTest):
    """The suite's product on 32-bit Windows, its folder empty before each test and after it."""

    ROW = Row("win32", (32,), (*PRODUCT, ON_DISK[0]), 0, 0)
    ARCHES_USED = ("win32",)

    def setUp(self):
        super().setUp()
        self.installed, self.unix_installed = self.install_directory(self.ROW)
        shutil.rmtree(self.unix_installed, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.unix_installed, ignore_errors=True)


class MsiLifecycle(ProductTest):
    """A product's whole life under Windows Installer, with the stand-in ngen's log as the proof:
    the package's components come and go, and the images with them. Where Wine's msi differs
    from Windows (docs/HACKING.md), a test says what Windows would do."""

    def start(self, work, row=ProductTest.ROW, **package):
        """A fresh folder and the package, with the 32-bit ngen planted and the listed name that
        no package file holds put below the product's folder."""
        self.use_work(work)
        self.plant_ngen(row.arch, 32)
        self.put_on_disk()
        return self.build_package(row, **package)

    def put_on_disk(self):
        assemblies.copy("anycpu", self.unix_installed / ON_DISK[1].replace("\\", "/"))

    def path(self, name):
        return self.installed + (ON_DISK[1] if name == ON_DISK[0] else PRODUCT[name])

    def runs(self, action, names):
        tail = ["/queue", "/silent"] if action == "install" else ["/silent"]
        return [(ngen_path(32), [action, self.path(name), *tail]) for name in names]

    def images(self):
        """The paths whose images the ngen log leaves installed: each path's last word."""
        last = {}
        for _, arguments in self.ngen_runs():
            last[arguments[1]] = arguments[0]
        return sorted(path for path, action in last.items() if action == "install")

    def images_of(self, *names):
        return sorted(self.path(name) for name in names)

    def install(self, package, name="install", *properties, remove_after=True):
        code, log = self.msiexec("win32", "/i", package, name, *properties)
        self.assertEqual(code, 0, log[-40:])
        if remove_after:
            self.addCleanup(self.msiexec, "win32", "/x", package, f"cleanup-{name}")
        return log

    def test_features_come_and_go_with_their_images(self):
        # Each file is its own component, as WiX authors make them; the list names them all and
        # one that only the disk holds.
        package = self.start("features")
        self.install(package)
        self.assertRuns(self.runs("install", self.ROW.listed))
        # A Change that removes a feature uninstalls its images, before its files go, and never
        # installs them again; one that adds it back installs them. The name only the disk holds
        # is installed with every run but the product's removal. Wine gives the components that
        # a Change leaves alone the states of reinstalled ones (MsiComponentStates), so their
        # images are queued again there, where Windows, which gives them no action, leaves them.
        again = ["Demo.Core.dll", "Demo.Ui.dll"]
        changes = {
            "REMOVE=Reports": (self.runs("uninstall", ["Demo.Reports.dll"]) +
                               self.runs("install", [*again, ON_DISK[0]])),
            "ADDLOCAL=Reports": self.runs("install", [*again, "Demo.Reports.dll", ON_DISK[0]]),
        }
        for change, expected in changes.items():
            with self.subTest(change):
                self.runs_log.unlink(missing_ok=True)
                self.install(package, "change-" + change.split("=")[0].lower(), change,
                             remove_after=False)
                self.assertRuns(expected)
        self.runs_log.unlink()
        code, log = self.msiexec("win32", "/x", package, "remove")
        self.assertEqual(code, 0, log[-40:])
        self.assertRuns(self.runs("uninstall", self.ROW.listed))

    def test_each_assemblys_confirmed_state_is_in_the_installers_log(self):
        # The stand-in compiled Core's root and dropped Ui's: the install still succeeds (no
        # --strict), and its log says each assembly's state and the result that Ui makes.
        package = self.start("confirmed")
        self.plant_ngen("win32", 32, display_made=("Demo.Core.dll",), display_drop=("Demo.Ui.dll",))
        log = self.install(package)
        said = [line[line.index("confirmed: "):] for line in log if "confirmed: " in line]
        self.assertEqual(said, [
            f"confirmed: line 1: {self.path('Demo.Core.dll')}: 32 made",
            f"confirmed: line 2: {self.path('Demo.Ui.dll')}: 32 not there (ngen took it and "
            "holds no root for it)",
            f"confirmed: line 3: {self.path('Demo.Reports.dll')}: 32 queued",
            f"confirmed: line 4: {self.path(ON_DISK[0])}: 32 queued"], log[-40:])
        self.assertEqual([m.group(1) for m in map(RESULT_LINE.match, log) if m], ["1"])

    def test_a_display_that_never_answers_ends_at_the_users_cancel(self):
        # The stand-in's display hangs; in the script (rollback disabled), where a cancel is
        # taken, the window's Cancel is answered to the first step the action sends while it
        # waits, after the four installs' own: the wait ends there, not at its limit.
        package = self.start("display-cancel")
        self.plant_ngen("win32", 32, display_form="hang")
        self.addCleanup(forget_components, "win32")
        self.addCleanup(self.msiexec, "win32", "/x", package, "cleanup")
        result, shown = self.with_ui("win32", package, "DISABLEROLLBACK=1",
                                     "progress:InstallNativeImagesMsi:5")
        self.assertEqual(result, ERROR_INSTALL_USEREXIT, shown)
        self.assertRuns(self.runs("install", self.ROW.listed))
        self.assertIn("ActionData: ngen display (32)", shown)
        self.assertTrue(any(line.startswith("Progress (cancelled) InstallNativeImagesMsi")
                            for line in shown), shown)
        # Ended by the cancel: the report's next line after the display's start is the cancel's,
        # where the limit would have said "no answer within 60 seconds" first.
        said = [line[len("Info: "):] for line in shown if line.startswith("Info: ")]
        start = said.index(f"ngen {ngen_path(32)} display: starting")
        self.assertEqual(said[start + 1:start + 2],
                         ["the installer's user cancelled: no further ngen is started"], said)

    def test_an_upgrade_that_drops_an_assembly_uninstalls_its_image_alone(self):
        # Version 2 keeps Core and Reports (the same component GUIDs), drops Ui from the package
        # and from its list. Where the old version goes first (before InstallInitialize, or
        # right after it), its removal takes every image and version 2's install at commit makes
        # its own; where it goes once the new files are in (after InstallExecute, or after
        # InstallFinalize), the shared components stay with version 2 (another client), and of
        # the package's files only Ui's image goes. Version 2's commit comes after the removal
        # but where the removal comes after InstallFinalize; there the old version's removal,
        # a removal of the whole product to Wine (which sets no UPGRADINGPRODUCTCODE), takes the
        # image of the name only the disk holds after version 2 made it. The list the old
        # version's removal reads is then version 2's, which no longer names Ui: the scheduling
        # action sees the list's component stay with another product and hands on the assemblies
        # that leave all the same, after the list's names. The last row removes the old version
        # as Windows does after InstallFinalize, with UPGRADINGPRODUCTCODE set: the name only the
        # disk holds keeps the image version 2 made.
        kept = ["Demo.Core.dll", "Demo.Reports.dll", ON_DISK[0]]
        every = self.runs("uninstall", self.ROW.listed)
        dropped = self.runs("uninstall", [ON_DISK[0], "Demo.Ui.dll"])
        new = self.runs("install", kept)
        by_hand = "TOVRIK_TEST_REMOVE_BY_HAND"
        placements = {"1401": ("", every + new), "1510": ("", every + new),
                      "6590": ('      <InstallExecute Sequence="6580" />\n', dropped + new),
                      "6610": ("", new + dropped),
                      "6610, as Windows": ("", new + self.runs("uninstall", ["Demo.Ui.dll"]))}
        for name, (before, expected) in placements.items():
            placement, windows = name.split(",")[0], name.endswith("as Windows")
            with self.subTest(placement=name):
                shutil.rmtree(self.unix_installed, ignore_errors=True)
                self.use_work(f"upgrade-{placement}{'-windows' if windows else ''}")
                self.plant_ngen("win32", 32)
                self.put_on_disk()
                old = self.build_package(self.ROW, name="v1")
                condition = f"NOT {by_hand}" if windows else ""
                sequence = (f'{before}      <RemoveExistingProducts Sequence="{placement}">'
                            f'{condition}</RemoveExistingProducts>\n')
                new_row = Row("win32", (32,), ("Demo.Core.dll", "Demo.Reports.dll", ON_DISK[0]),
                              0, 0)
                new_package = self.build_package(new_row, version="2.0.0", steps=("", sequence),
                                                 name="v2", drop=("Ui",))
                try:
                    self.install(old, "install-v1", remove_after=False)
                    self.runs_log.unlink()
                    self.install(new_package, "install-v2", *([f"{by_hand}=1"] if windows else []),
                                 remove_after=False)
                    if windows:
                        self.install(old, "remove-v1", "REMOVE=ALL",
                                     "UPGRADINGPRODUCTCODE={6C3F1B0E-0000-4000-8000-000000000002}",
                                     remove_after=False)
                    self.assertEqual(self.ngen_runs(), expected)
                    self.assertEqual(sorted(p.name for p in self.unix_installed.rglob("*.dll")),
                                     ["Demo.Core.dll", "Demo.Extra.dll", "Demo.Reports.dll"])
                finally:
                    self.msiexec("win32", "/x", new_package, "cleanup-v2")

    def test_an_early_upgrade_whose_install_fails_leaves_no_images(self):
        # RemoveExistingProducts before InstallInitialize removes the old version in a
        # transaction of its own: when the new version's install then fails, neither is left,
        # and no image of either.
        package = self.start("early-upgrade-fails", name="v1")
        self.addCleanup(forget_components, "win32")
        new = self.build_package(self.ROW, version="2.0.0", name="v2", steps=(
            FAILING_STEPS[0], FAILING_STEPS[1] +
            '      <RemoveExistingProducts Sequence="1401" />\n'))
        self.install(package, "install-v1", remove_after=False)
        code, log = self.msiexec("win32", "/i", new, "install-v2", "TEST_FAIL=1")
        self.assertEqual(code, ERROR_INSTALL_FAILURE, log[-40:])
        self.assertEqual(self.images(), [])
        self.assertEqual([p.name for p in self.unix_installed.rglob("*.dll")], ["Demo.Extra.dll"])

    def test_a_failed_install_asks_ngen_nothing(self):
        # The images are made at commit, which a failed install never reaches.
        package = self.start("failed-install", steps=FAILING_STEPS)
        code, log = self.msiexec("win32", "/i", package, "install", "TEST_FAIL=1")
        self.assertEqual(code, ERROR_INSTALL_FAILURE, log[-40:])
        self.assertEqual(self.ngen_runs(), [])
        self.assertEqual([p.name for p in self.unix_installed.rglob("*.dll")], ["Demo.Extra.dll"])

    def test_a_failed_removal_ends_with_the_images_installed_again(self):
        package = self.start("failed-removal", steps=FAILING_STEPS)
        self.addCleanup(forget_components, "win32")
        log = self.install(package)
        self.assertIn(words_phase("commit"), log)
        self.assertNotIn(words_phase("deferred"), log)
        self.runs_log.unlink()
        code, log = self.msiexec("win32", "/x", package, "remove", "TEST_FAIL=1")
        self.assertEqual(code, ERROR_INSTALL_FAILURE, log[-40:])
        self.assertRuns(self.runs("uninstall", self.ROW.listed) +
                        self.runs("install", self.ROW.listed))
        self.assertIn(words_phase("rollback"), log)
        self.assertEqual(self.images(), self.images_of(*self.ROW.listed))

    def test_with_rollback_disabled_the_install_runs_in_the_script(self):
        # Windows runs no commit action then; Wine's runs it too, and so queues each twice.
        package = self.start("rollback-disabled")
        log = self.install(package, "install", "DISABLEROLLBACK=1")
        self.assertIn(words_phase("deferred"), log)
        self.assertEqual(self.images(), self.images_of(*self.ROW.listed))
        self.assertGreaterEqual(self.ngen_runs().count(self.runs("install", PRODUCT)[0]), 1)

    def test_a_repair_queues_again(self):
        # Wine's msiexec /f repairs nothing; REINSTALL is what it sets on Windows.
        package = self.start("repair")
        self.install(package)
        self.runs_log.unlink()
        self.install(package, "repair", "REINSTALL=ALL", "REINSTALLMODE=omus")
        self.assertRuns(self.runs("install", self.ROW.listed))

    def test_a_strict_removal_with_a_missing_assembly_succeeds(self):
        package = self.start("strict-removal", row=Row("win32", (32,), self.ROW.listed, 0, 0,
                                                        strict=True))
        self.install(package)
        (self.unix_installed / "Demo.Ui.dll").unlink()  # deleted by the user
        # Its images may still be there: its removal is asked for, and ngen fails it.
        self.plant_ngen("win32", 32, exit_when=((-1, "Demo.Ui.dll"),))
        self.runs_log.unlink()
        code, log = self.msiexec("win32", "/x", package, "remove")
        self.assertEqual(code, 0, log[-40:])
        self.assertRuns(self.runs("uninstall", self.ROW.listed))
        self.assertEqual([m.group(1) for m in map(RESULT_LINE.match, log) if m], ["1"])

    def test_the_users_cancel_stops_before_the_next_ngen(self):
        # A setup program with its own window answers IDCANCEL to the progress of the second
        # assembly's removal. Windows would then roll back what the first removal did; Wine
        # stops the script and undoes nothing.
        package = self.start("cancel")
        self.addCleanup(forget_components, "win32")
        self.install(package)
        self.runs_log.unlink()
        result, shown = self.with_ui("win32", package, "REMOVE=ALL", "data:Demo.Ui.dll (32)")
        self.assertEqual(result, ERROR_INSTALL_USEREXIT, shown)
        self.assertRuns(self.runs("uninstall", ["Demo.Core.dll"]))
        self.assertTrue(any(line.startswith("ActionStart: ") and
                            line.endswith(" UninstallNativeImagesMsi. Removing native images")
                            for line in shown), shown)
        steps = [line for line in shown  # the standard actions' own come first
                 if line.startswith("ActionData") and line.endswith(" (32)")]
        self.assertEqual(steps, [f"ActionData: {self.path('Demo.Core.dll')} (32)",
                                 f"ActionData (cancelled): {self.path('Demo.Ui.dll')} (32)"],
                         shown)


class MsiProgress(ProductTest):
    """What a setup program with its own window is shown: the scheduling action adds the ticks
    that the actions in the script will send, one step per ngen run."""

    def test_the_ticks_added_are_the_ticks_sent(self):
        # Also for the name only the disk holds, whose file the scheduling action does not see.
        self.use_work("ticks")
        self.plant_ngen("win32", 32)
        assemblies.copy("anycpu", self.unix_installed / ON_DISK[1].replace("\\", "/"))
        package = self.build_package(self.ROW)
        for what, command_line, action in (
                ("install", "", "TovrikInstallNativeImages"),
                ("removal", "REMOVE=ALL", "TovrikUninstallNativeImages")):
            with self.subTest(what):
                self.runs_log.unlink(missing_ok=True)
                result, shown = self.with_ui("win32", package, command_line)
                self.assertEqual(result, 0, shown)
                records = progress(shown)
                added = sum(int(f[1]) for a, f in records
                            if a == "TovrikScheduleNativeImages" and f[0] == "3")
                sent = sum(int(f[1]) for a, f in records if a != "TovrikScheduleNativeImages"
                           and f[0] == "2" and a in ngen_actions(shown))
                self.assertGreater(added, 0, records)
                self.assertEqual(sent, added, records)
                self.assertEqual(len(self.ngen_runs()), len(self.ROW.listed))

    def test_a_cancel_answered_to_a_step_stops_the_removal(self):
        self.use_work("cancel-step")
        self.plant_ngen("win32", 32)
        package = self.build_package(self.ROW)
        self.addCleanup(forget_components, "win32")
        code, log = self.msiexec("win32", "/i", package, "install")
        self.assertEqual(code, 0, log[-40:])
        self.addCleanup(self.msiexec, "win32", "/x", package, "cleanup")
        self.runs_log.unlink()
        result, shown = self.with_ui("win32", package, "REMOVE=ALL",
                                     "progress:UninstallNativeImagesMsi:1")
        self.assertEqual(result, ERROR_INSTALL_USEREXIT, shown)
        self.assertTrue(any(line.startswith("Progress (cancelled) ") for line in shown), shown)
        self.assertEqual(len(self.ngen_runs()), 1)


class MsiStartupFirst(ProductTest):
    """Start-up first through the package's property: the file --exe-config names goes first,
    and each platform's priority-1 queue is compiled before the action returns."""

    ROW = replace(ProductTest.ROW, options="--startup-first --startup-limit 1 --exe-config "
                                           "&quot;[INSTALLDIR]Demo.Core.dll&quot;")

    def start(self, work, compile):
        self.use_work(work)
        self.plant_ngen("win32", 32, compile=compile)
        assemblies.copy("anycpu", self.unix_installed / ON_DISK[1].replace("\\", "/"))
        return self.build_package(self.ROW)

    def runs(self):
        paths = [self.installed + path for path in (*PRODUCT.values(), ON_DISK[1])]
        config = f"/ExeConfig:{paths[0]}"
        return [(ngen_path(32), ["install", path, config, "/queue:1" if path == paths[0] else
                                 "/queue", "/silent"]) for path in paths] + [
            (ngen_path(32), ["executeQueuedItems", "1"])]

    def test_a_compile_past_its_limit_is_named_in_the_installers_log(self):
        package = self.start("startup-limit", "hang")
        code, log = self.msiexec("win32", "/i", package, "install")
        self.addCleanup(self.msiexec, "win32", "/x", package, "cleanup")
        self.assertEqual(code, 0, log[-40:])
        self.assertEqual(self.ngen_runs(), self.runs())
        self.assertIn(f"ngen {ngen_path(32)} executeQueuedItems 1: ended at its limit of 1 s; what "
                      "it had not compiled stays in ngen's queue at priority 1, which the native "
                      "image service works through without waiting for idle time", log)
        self.assertEqual([m.group(1) for m in map(RESULT_LINE.match, log) if m], ["0"])

    def test_a_cancel_during_the_compile_ends_it(self):
        # In the script (rollback disabled), where a cancel is taken: the window's Cancel is
        # answered to the first step the action sends while the compile runs, after the four
        # installs' own.
        package = self.start("startup-cancel", "hang")
        self.addCleanup(forget_components, "win32")
        self.addCleanup(self.msiexec, "win32", "/x", package, "cleanup")
        result, shown = self.with_ui("win32", package, "DISABLEROLLBACK=1",
                                     "progress:InstallNativeImagesMsi:5")
        self.assertEqual(result, ERROR_INSTALL_USEREXIT, shown)
        self.assertEqual(self.ngen_runs(), self.runs())
        cancelled = [f for a, f in progress(shown) if a == "InstallNativeImagesMsi"][-1]
        self.assertEqual(cancelled[:2], ["2", "0"], shown)
        self.assertTrue(any(line.startswith("Progress (cancelled) InstallNativeImagesMsi")
                            for line in shown), shown)


class MsiCallersInput(ProductTest):
    """What whoever starts the installer hands the actions: public properties that set the
    package's directories and its template's values, and data written by hand. Every path the
    scheduling action writes or a deferred action reads passes the one path rule, each word of
    TovrikNativeImages stays one word, and a removal needs no list on disk. The packages are built
    once for the class."""

    PIPE_DATA = "tovrik-msi-data"
    # A hand-written schedule for the removal, with a pipe and a bare name among its files; and a
    # deferred install in the script whose data is damaged and strict.
    STEPS = ("""
    <CustomAction Id="SetHandWrittenRemoval" Property="TovrikUninstallNativeImages"
                  Value="tovrik schedule 1&#10;ticks 0&#10;others no&#10;unlisted no&#10;line --list &quot;[INSTALLDIR]assemblies.txt&quot; &quot;[INSTALLDIR]&quot;&#10;file + //./pipe/tovrik-msi-data\\Demo.Core.dll&#10;file + Demo.Ui.dll&#10;file + [INSTALLDIR]plugins\\Demo.Reports.dll" />
    <CustomAction Id="DamagedInstall" BinaryKey="Tovrik" DllEntry="InstallNativeImagesMsi"
                  Execute="deferred" Impersonate="no" Return="check" />
    <CustomAction Id="SetDamagedInstall" Property="DamagedInstall"
                  Value="tovrik schedule 1&#10;ticks many&#10;line --strict --list &quot;[INSTALLDIR]assemblies.txt&quot; &quot;[INSTALLDIR]&quot;" />
""", """
      <Custom Action="SetHandWrittenRemoval" Sequence="1011">TEST_PIPE_DATA</Custom>
      <Custom Action="SetDamagedInstall" Sequence="6530">NOT REMOVE="ALL" AND TEST_DAMAGED</Custom>
      <Custom Action="DamagedInstall" Sequence="6531">NOT REMOVE="ALL" AND TEST_DAMAGED</Custom>
""")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.built = {}
        cls.shared = SCRATCH / f"{cls.__name__}-packages"
        shutil.rmtree(cls.shared, ignore_errors=True)
        cls.shared.mkdir(parents=True)

    def package(self, name):
        """One of the class's packages: "plain" (the suite's product), "steps" (with STEPS) or
        "bad-name" (Reports' File row with an empty long name), each built on first use."""
        if name not in self.built:
            work, self.work = self.work, self.shared
            try:
                built = self.build_package(self.ROW, steps=self.STEPS if name == "steps" else
                                           ("", ""), name=name)
                if name == "bad-name":
                    subprocess.run(["msibuild", str(built), "-q",
                                    "UPDATE `File` SET `FileName`='BAD.DLL|' WHERE `File`='Reports'"],
                                   capture_output=True, timeout=60, check=True)
            finally:
                self.work = work
            self.built[name] = built
        return self.built[name]

    def start(self, work, name="plain", *properties):
        """A fresh folder, the 32-bit ngen, and the package installed, its runs forgotten; its
        removal is cleanup."""
        self.use_work(work)
        self.plant_ngen("win32", 32)
        package = self.package(name)
        code, log = self.msiexec("win32", "/i", package, "install", *properties)
        self.assertEqual(code, 0, log[-40:])
        self.addCleanup(self.msiexec, "win32", "/x", package, "cleanup")
        self.runs_log.unlink(missing_ok=True)
        return package, log

    def serve_pipe(self, name):
        """A pipe's server named folder/file, which a path //./pipe/folder\\file reaches (Wine
        takes no backslash in a pipe's name, and makes the slash one)."""
        (self.root / name.split("/")[0]).mkdir()
        return bad_input.CallerPaths.serve_pipe(self, name)

    def uninstalls(self, *paths):
        return [(ngen_path(32), ["uninstall", self.installed + path, "/silent"]) for path in paths]

    def test_a_pipe_in_a_directory_property_is_never_opened(self):
        # msiexec /x with PLUGINS set by whoever starts it: the schedule's file there is left out,
        # and the removal finds the real one below the product's folder, as a name no file of the
        # package holds. No pipe's server waits: Wine's msiexec opens the file at that path itself
        # (a server there is connected with the library's run or without it), so only what ngen
        # is asked tells the library's part.
        package, _ = self.start("pipe-property")
        code, log = self.msiexec("win32", "/x", package, "remove",
                                 "PLUGINS=//./pipe/tovrik-msi-plugins/")
        self.assertEqual(code, 0, log[-40:])
        self.assertRuns(self.uninstalls(PRODUCT["Demo.Core.dll"], PRODUCT["Demo.Ui.dll"],
                                        PRODUCT["Demo.Reports.dll"]))
        self.assertTrue(any("Demo.Reports.dll is left out, its name taken as one no file of the "
                            "package holds: the path is in the device namespace" in line
                            for line in log), log[-60:])

    def test_a_pipe_and_a_bare_name_in_the_data_are_never_opened(self):
        package, _ = self.start("pipe-data", "steps")
        served = self.serve_pipe(f"{self.PIPE_DATA}/Demo.Core.dll")
        code, log = self.msiexec("win32", "/x", package, "remove", "TEST_PIPE_DATA=1")
        self.assertEqual(code, 0, log[-40:])
        self.assertEqual(served(), b"not connected")
        # The rest of the data stands: its one full path below the roots is uninstalled.
        self.assertRuns(self.uninstalls(PRODUCT["Demo.Reports.dll"]))
        for path in (f"//./pipe/{self.PIPE_DATA}\\Demo.Core.dll", "Demo.Ui.dll"):
            self.assertTrue(any(f"the package's file {path} is left out" in line for line in log),
                            (path, log[-60:]))

    def test_a_double_quote_in_a_property_adds_no_word(self):
        # INSTALLDIR="…\out\list.txt"" ""…\out\" read as a whole made the line name a list and a
        # root outside the product, which the removal read and uninstalled what it named. Word by
        # word, the quote cannot stay inside its word, and nothing is scheduled.
        package, _ = self.start("quoted-property")
        outside = self.root / "out"
        outside.mkdir()
        assemblies.copy("anycpu", outside / "Evil.dll")
        (outside / "list.txt").write_bytes(
            f"Path {windows_path(outside / 'Evil.dll')}\r\n".encode())
        (outside / "assemblies.txt").touch()  # so that every root the line would name is there
        folder = windows_path(outside) + "\\"
        self.addCleanup(forget_components, "win32")
        result, shown = self.with_ui("win32", package,
                                     f'REMOVE=ALL INSTALLDIR="{folder}list.txt"" ""{folder}"')
        self.assertEqual(result, 0, shown)
        self.assertEqual(self.ngen_runs(), [])
        self.assertTrue(any("of the property TovrikNativeImages cannot stay one word once its "
                            "properties are put in: it holds a double quote" in line
                            for line in shown), shown[-40:])

    def test_a_removal_takes_the_leaving_files_where_a_change_took_the_list(self):
        # The list is a file of the Core feature: once a Change removes Core, the product's removal
        # has no list to read, and its schedule says what leaves.
        package, _ = self.start("list-removed")
        code, log = self.msiexec("win32", "/i", package, "change", "REMOVE=Core")
        self.assertEqual(code, 0, log[-40:])
        self.assertFalse((self.unix_installed / "assemblies.txt").exists())
        self.runs_log.unlink(missing_ok=True)
        code, log = self.msiexec("win32", "/x", package, "remove")
        self.assertEqual(code, 0, log[-40:])
        self.assertRuns(self.uninstalls(PRODUCT["Demo.Reports.dll"]))
        self.assertTrue(any("assemblies.txt is no longer on disk: the schedule's leaving "
                            "assemblies are taken without it" in line for line in log),
                        log[-40:])

    def test_an_empty_long_name_leaves_the_rest_of_the_schedule(self):
        # BAD.DLL| in a feature that is not installed made the whole data damaged, and the
        # product's assemblies got no images.
        self.use_work("empty-long-name")
        self.plant_ngen("win32", 32)
        package = self.package("bad-name")
        code, log = self.msiexec("win32", "/i", package, "install", "ADDLOCAL=Core")
        self.addCleanup(self.msiexec, "win32", "/x", package, "cleanup")
        self.assertEqual(code, 0, log[-40:])
        self.assertRuns([(ngen_path(32), ["install", self.installed + PRODUCT[name], "/queue",
                                          "/silent"]) for name in ("Demo.Core.dll", "Demo.Ui.dll")])
        self.assertTrue(any('the file "BAD.DLL|" of component Reports has an empty long name' in line
                            for line in log), log[-40:])

    def test_a_damaged_strict_schedule_fails_the_install_in_the_script(self):
        self.use_work("damaged-strict")
        self.plant_ngen("win32", 32)
        self.addCleanup(forget_components, "win32")
        self.addCleanup(self.msiexec, "win32", "/x", self.package("steps"), "cleanup")
        code, log = self.msiexec("win32", "/i", self.package("steps"), "install", "TEST_DAMAGED=1")
        self.assertEqual(code, ERROR_INSTALL_FAILURE, log[-40:])
        self.assertTrue(any("the CustomActionData begins as the scheduling action's" in line
                            for line in log), log[-40:])
        self.assertEqual(self.ngen_runs(), [])


class MsiComponentStates(MsiTest):
    """What Wine's msiexec tells a custom action of each component (MsiGetComponentState) right
    after CostFinalize, where the scheduling action asks it, beside what Windows documents: the
    decisions of the scheduling action, and so the lifecycle's outcomes above, rest on these."""

    ROW = ProductTest.ROW
    ARCHES_USED = ("win32",)
    PROBE = ("""
    <Binary Id="Probe" SourceFile="component_states.dll" />
    <CustomAction Id="LogComponentStates" BinaryKey="Probe" DllEntry="LogComponentStates"
                  Execute="immediate" Return="check" />
""", """
      <Custom Action="LogComponentStates" Sequence="1011" />
""")
    ABSENT, LOCAL = 2, 3
    # Per run, (installed, action) of each component; an untouched one with no action would
    # be (LOCAL, -1) on Windows (MsiEvaluateCondition's table: "(null value) No action to be
    # taken on feature or component"), where Wine gives it the states of a reinstalled one.
    RUNS = {
        "install": ((), {"List": (ABSENT, LOCAL), "Core": (ABSENT, LOCAL),
                         "Ui": (ABSENT, LOCAL), "Reports": (ABSENT, LOCAL)}),
        "remove a feature": (("REMOVE=Reports",), {
            "List": (LOCAL, LOCAL), "Core": (LOCAL, LOCAL), "Ui": (LOCAL, LOCAL),
            "Reports": (LOCAL, ABSENT)}),
        "add it back": (("ADDLOCAL=Reports",), {
            "List": (LOCAL, LOCAL), "Core": (LOCAL, LOCAL), "Ui": (LOCAL, LOCAL),
            "Reports": (ABSENT, LOCAL)}),
        "repair": (("REINSTALL=ALL", "REINSTALLMODE=omus"), {
            "List": (LOCAL, LOCAL), "Core": (LOCAL, LOCAL), "Ui": (LOCAL, LOCAL),
            "Reports": (LOCAL, LOCAL)}),
    }

    def test_each_components_states_as_wine_gives_them(self):
        self.use_work("states")
        self.plant_ngen("win32", 32)
        installed, unix_installed = self.install_directory(self.ROW)
        shutil.rmtree(unix_installed, ignore_errors=True)
        package = self.build_package(self.ROW, steps=self.PROBE,
                                     files=[X86.programs / "component_states.dll"])
        removal = {name: (self.LOCAL, self.ABSENT) for name in ("List", "Core", "Ui", "Reports")}
        runs = [*self.RUNS.items(), ("removal", (None, removal))]
        for what, (properties, expected) in runs:
            with self.subTest(what):
                action = "/x" if properties is None else "/i"
                code, log = self.msiexec("win32", action, package, what.replace(" ", "-"),
                                         *(properties or ()))
                self.assertEqual(code, 0, log[-40:])
                self.assertEqual(component_states(log), expected, log[-40:])


def component_states(log) -> dict:
    """What the probe logged: (installed, action) by component."""
    states = {}
    for line in log:
        match = re.search(r"component-state: (\w+) installed (-?\d+) action (-?\d+)", line)
        if match:
            states[match.group(1)] = (int(match.group(2)), int(match.group(3)))
    return states


def forget_components(arch):
    """Takes the suites' components out of a prefix's installer registrations. Wine leaves a
    component of a product whose removal failed or was cancelled registered to that product, which
    is gone (docs/HACKING.md): every later package that holds the component would then see
    another client, and its removal would leave the component and its image alone."""
    guids = {guid for source in INSTALLERS.glob("*.wxs")
             for guid in re.findall(r'<Component Id="\w+" Guid="([0-9a-f-]+)"',
                                    source.read_text(encoding="utf-8"))}
    key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData"
    script = ARCHES[arch].parent / f"forget-components-{arch}.reg"
    script.write_bytes(("REGEDIT4\r\n\r\n" + "".join(
        f"[-{key}\\S-1-5-18\\Components\\{packed_guid(guid)}]\r\n\r\n"
        for guid in sorted(guids))).encode())
    subprocess.run(["wine", "regedit", "/s", windows_path(script)],
                   env=wine_environment(prefix=ARCHES[arch], arch=arch), capture_output=True,
                   timeout=600, check=True)


def packed_guid(guid: str) -> str:
    """A GUID as Windows Installer's registry keys write it: each of the first three groups
    reversed, each byte of the last two with its digits swapped."""
    groups = guid.upper().split("-")
    tail = "".join(groups[3:])
    return ("".join(group[::-1] for group in groups[:3]) +
            "".join(tail[i + 1] + tail[i] for i in range(0, len(tail), 2)))


def progress(shown):
    """Each progress record shown: (the action it came under, its four fields)."""
    found = []
    for line in shown:
        match = re.match(r"^Progress (?:\(cancelled\) )?(.*?):((?: \S*){4})$", line)
        if match:
            found.append((match.group(1), match.group(2).split(" ")[1:]))
    return found


def ngen_actions(shown):
    """The actions the library announced before its ngens (each ActionStart it sent)."""
    return {match.group(1) for match in
            (re.match(r"^ActionStart: Action [\d:]+: (\w+)\. ", line) for line in shown)
            if match and match.group(1).endswith("NativeImagesMsi")}


def words_phase(phase):
    """The report's first line from an MSI export, as the installer's log has it."""
    return f"tovrik: run by Windows Installer as a {phase} action"


def custom_action_types(package, names) -> dict:
    table = subprocess.run(["msiinfo", "export", str(package), "CustomAction"],
                           capture_output=True, text=True, timeout=60, check=True).stdout
    rows = (line.split("\t") for line in table.splitlines()[3:])
    return {row[0]: int(row[1]) for row in rows if row[0] in names}


if __name__ == "__main__":
    unittest.main()
