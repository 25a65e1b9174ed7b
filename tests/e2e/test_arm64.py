"""The ARM64 DLL where it runs: under Debian's arm64 Wine (arm64_harness.py), which behaves as
Windows 10 on ARM64 (no x64 code runs), called by ARM64 programs of the tests' own that Zig builds
in build/arm64. A program's start costs 2 s there in the suite's session (10 to 15 s in a proot of
its own: arm64_harness), so the table is small: the stdcall exports on each kind of assembly with
the frameworks ARM64 Windows keeps, ProcessFiles through a host in the 64-bit MSVC layout, a run
that an exception inside the DLL ends, an ARM64 package's scheduling, commit and removal actions
under Wine arm64's msiexec, and the x64 DLL, which does not load.

Every stand-in ngen is an ARM64 program, the one planted under Framework too: Wine arm64 runs no
x86 code, where Windows on ARM64 runs the x86 framework's ngen emulated. What the stand-in says
of its own path and arguments is what the DLL asked of that framework."""

import json
import re
import shutil
import subprocess
import unittest
import uuid
from pathlib import Path

import arm64_harness as arm64
import assemblies
from arm64_harness import BUILD64, DLL, PREFIX, PROGRAMS, SCRATCH, windows_path
from harness import NGEN_LINE

V4 = "v4.0.30319"
INSTALLERS = Path(__file__).resolve().parent / "installers"
INCLUDE = INSTALLERS.parents[2] / "installers" / "tovrik-native-images.wxi"
# Wine arm64's msiexec gives ProgramFiles64Folder as C:\.
INSTALLED = "C:\\Tovrik Demo\\"
PRODUCT = ("Demo.Core.dll", "Demo.Ui.dll", "plugins\\Demo.Reports.dll")


def setUpModule():
    # The suite's own copies, so that it never waits on, or races, the other trees' suites.
    assemblies.FOLDER = arm64.BUILD / "assemblies"
    arm64.open_session()


def tearDownModule():
    arm64.close_session()


def ngen(folder) -> str:
    return f"C:\\windows\\Microsoft.NET\\{folder}\\{V4}\\ngen.exe"


class Arm64Test(unittest.TestCase):
    """A fresh folder per test in the ARM64 tree, and no framework in the prefix until the test
    plants one."""

    maxDiff = None
    prefix = PREFIX

    def setUp(self):
        self.root = SCRATCH / self.id().split(".", 1)[-1].replace(".", "-")
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.runs_log = self.root / "ngen-runs.jsonl"
        self.remove_frameworks()
        self.addCleanup(self.remove_frameworks)

    def remove_frameworks(self):
        shutil.rmtree(self.prefix / "drive_c" / "windows" / "Microsoft.NET", ignore_errors=True)

    def plant_ngens(self, *folders):
        for folder in folders:
            place = self.prefix / "drive_c" / "windows" / "Microsoft.NET" / folder / V4
            place.mkdir(parents=True, exist_ok=True)
            shutil.copy(PROGRAMS / "framework_ngen.exe", place / "ngen.exe")
            (place / "stand-in.cfg").write_text(f"log={windows_path(self.runs_log)}\nexit=0\n",
                                                encoding="utf-8")

    def ngen_runs(self, displays=False):
        """Each planted ngen's runs that install or uninstall (with displays, the display each
        platform is asked after an install instead), as (its path, its arguments), in order for
        each ngen."""
        if not self.runs_log.exists():
            return {}
        runs = {}
        for line in self.runs_log.read_text(encoding="utf-8").splitlines():
            run = json.loads(line)
            self.assertFalse(run["overlapped"], f"ngen ran while another did: {run}")
            if (run["args"][:1] == ["display"]) == displays:
                runs.setdefault(run["exe"], []).append(run["args"])
        return runs

    def copy_library(self, directory, dll=DLL) -> Path:
        directory.mkdir(parents=True, exist_ok=True)
        shutil.copy(dll, directory / "TOVRIK.DLL")
        return directory / "TOVRIK.DLL"


class InstallerExports(Arm64Test):
    def call(self, dll, mode, arguments):
        """call_native's output for one call of InstallNativeImagesW or UninstallNativeImagesW
        with exactly this argument string (its exit code does not come through: arm64_harness)."""
        arguments_file = self.root / "arguments.txt"
        arguments_file.write_text(arguments, encoding="utf-8")
        result = arm64.run(PROGRAMS / "call_native.exe", windows_path(dll), mode,
                           windows_path(arguments_file), capture_output=True)
        return (result.stdout + result.stderr).decode("latin-1")

    def test_each_kind_goes_to_the_ngens_that_arm64_windows_has_for_it(self):
        # Framework64 is there too and never started: Windows 10 on ARM64 runs no x64 code, and
        # neither does Wine arm64 (Windows 11's answer is Machine/MachineCases').
        self.plant_ngens("Framework", "Framework64", "FrameworkArm64")
        product = self.root / "Demo Product"
        files = {"anycpu": product / "bin" / "AnyCpu.dll", "x86": product / "X86.dll",
                 "x64": product / "X64.dll"}
        for kind, file in files.items():
            assemblies.copy(kind, file)
        listed = product / "assemblies.txt"
        listed.write_bytes(b"".join(b"Assembly %s\r\n" % file.name.encode()
                                    for file in files.values()))
        dll = self.copy_library(self.root / "lib")
        report = self.root / "report.txt"
        arguments = (f'--list "{windows_path(listed)}" --log "{windows_path(report)}" '
                     f'"{windows_path(product)}\\"')
        path = {kind: windows_path(file) for kind, file in files.items()}
        for mode, tail in (("install", ["/queue", "/silent"]), ("uninstall", ["/silent"])):
            with self.subTest(mode):
                self.runs_log.unlink(missing_ok=True)
                report.unlink(missing_ok=True)
                out = self.call(dll, mode, arguments)
                self.assertEqual(out, "result 0\r\n")
                self.assertEqual(self.ngen_runs(), {
                    ngen("Framework"): [[mode, path["anycpu"], *tail], [mode, path["x86"], *tail]],
                    ngen("FrameworkArm64"): [[mode, path["anycpu"], *tail]],
                })
                lines = report.read_text(encoding="utf-8").splitlines()
                self.assertIn("result: 0, every entry done as meant", lines)
                # Once the installs are done, each platform that took one is asked what it holds.
                install = mode == "install"
                self.assertEqual(self.ngen_runs(displays=True), {
                    ngen("Framework"): [["display"]], ngen("FrameworkArm64"): [["display"]],
                } if install else {})
                self.assertEqual(f"confirmed: line 1: {path['anycpu']}: 32 queued, arm64 queued"
                                 in lines, install, lines)
                x64 = [line for line in lines if path["x64"] in line and "confirmed" not in line]
                self.assertEqual(len(x64), 1, lines)
                self.assertIn("x64 only", x64[0])
                self.assertIn("no platform of this machine serves it", x64[0])

    def test_the_x64_dll_does_not_load_in_an_arm64_process(self):
        dll = self.copy_library(self.root / "x64", BUILD64 / "TOVRIK.DLL")
        out = self.call(dll, "install", "--platform all")
        # ERROR_BAD_EXE_FORMAT, as on Windows 10 on ARM64.
        self.assertRegex(out, r"^call_native: cannot load .*\\TOVRIK\.DLL \(193\)\r?\n$")


class ProcessFiles(Arm64Test):
    def run_host(self, roots, *options):
        self.lib = self.root / "lib"
        self.copy_library(self.lib)
        (self.lib / "assemblies.txt").write_bytes(b"Assembly Core.dll\r\nPath C:\\Shared\\U.dll\r\n")
        self.log = self.root / "ngen.log"
        roots_file = self.root / "roots.txt"
        roots_file.write_bytes(b"".join(r.encode("cp1252") + b"\n" for r in roots))
        result = arm64.run(PROGRAMS / "host.exe", "--roots", windows_path(roots_file), *options,
                           windows_path(self.lib / "TOVRIK.DLL"),
                           extra={"TOVRIK_NGEN_LOG": windows_path(self.log)},
                           capture_output=True)
        out = (result.stdout + result.stderr).decode("latin-1")
        # The list, in the 64-bit layout, lay above 4 GiB, where an address cut to 32 bits would
        # miss it, and not a byte of it changed.
        at = re.search(r"list unchanged, at 0x([0-9a-f]+)", out)
        self.assertIsNotNone(at, out)
        self.assertGreater(int(at.group(1), 16), 0xFFFFFFFF, out)
        self.assertFalse((self.lib / "tovrik.bat").exists())

    def ngen_entries(self):
        if not self.log.exists():
            return []
        lines = self.log.read_bytes().splitlines()
        entries = [NGEN_LINE.match(line) for line in lines]
        self.assertNotIn(None, entries, lines)
        return [entry.group(1) for entry in entries]

    def product(self):
        product = self.root / "product"
        (product / "bin").mkdir(parents=True)
        (product / "bin" / "Core.dll").write_bytes(b"")
        return product

    def test_each_entry_reaches_ngen_through_the_script(self):
        product = self.product()
        self.run_host([windows_path(self.root / "missing"), windows_path(product) + "\\"])
        self.assertEqual(self.ngen_entries(), [windows_path(product).encode() + b"\\bin/Core.dll",
                                               b"C:\\Shared\\U.dll"])

    def test_a_run_that_an_exception_ends_returns_and_leaves_nothing(self):
        # The last root claims a length no string can have: the copy of the roots throws inside
        # the DLL, which is unwound to the export's catch; nothing is queued.
        product = self.product()
        self.run_host([windows_path(product), windows_path(product)], "--overlong")
        self.assertEqual(self.ngen_entries(), [])


class MsiPackage(Arm64Test):
    """An ARM64 package, which wixl cannot build: the x64 product built by wixl -a x64 with the
    ARM64 DLL in its Binary table, and its summary's Template made Arm64 (and Page Count 500,
    from InstallerVersion), as WiX writes for -arch arm64. In a copy of the prefix, which the
    installer's registrations do not outlast."""

    def setUp(self):
        self.prefix = self.root_prefix()
        super().setUp()

    def root_prefix(self):
        prefix = SCRATCH / f"{self.id().rsplit('.', 1)[-1]}-prefix"
        shutil.rmtree(prefix, ignore_errors=True)
        subprocess.run(["cp", "-a", str(PREFIX), str(prefix)], check=True)
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        self.addCleanup(arm64.end_wineserver, prefix)
        return prefix

    def build_package(self) -> Path:
        source = self.root / "package"
        source.mkdir()
        wxs = (INSTALLERS / "product-x64.wxs").read_text(encoding="utf-8")
        self.assertEqual(wxs.count('InstallerVersion="200"'), 1)
        (source / "product.wxs").write_text(wxs.replace('InstallerVersion="200"',
                                                        'InstallerVersion="500"'),
                                            encoding="utf-8")
        include = INCLUDE.read_text(encoding="utf-8")
        self.assertEqual(include.count("$(sys.BUILDARCH)"), 1)
        (source / INCLUDE.name).write_text(include.replace("$(sys.BUILDARCH)", "arm64"),
                                           encoding="utf-8")
        self.copy_library(source / "arm64")
        (source / "assemblies.txt").write_bytes(
            b"".join(b"Assembly %s\r\n" % name.split("\\")[-1].encode() for name in PRODUCT))
        for name in PRODUCT:
            assemblies.copy("anycpu", source / name.split("\\")[-1])
        for command in (["wixl", "-a", "x64", "-o", "demo.msi", "product.wxs"],
                        [INSTALLERS / "fix-types.sh", "demo.msi"],
                        ["msibuild", "demo.msi", "-s", "Tovrik Demo", "Tovrik Demo", "Arm64;1033",
                         "{" + str(uuid.uuid4()).upper() + "}"]):
            result = subprocess.run(command, cwd=source, capture_output=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        summary = subprocess.run(["msiinfo", "suminfo", "demo.msi"], cwd=source,
                                 capture_output=True, text=True, timeout=60, check=True).stdout
        self.assertIn("Arm64;1033", summary)
        self.assertRegex(summary, r"(?m)^Version: 500 ")
        return source / "demo.msi"

    def msiexec(self, action, package, name):
        """Runs msiexec silently with a verbose log, from a batch file that says its exit code;
        returns the log's lines once msiexec succeeded."""
        log = self.root / f"{name}.log"
        script = self.root / f"{name}.bat"
        script.write_bytes(f'@msiexec {action} "{windows_path(package)}" /qn '
                           f'/l*v "{windows_path(log)}"\r\n'
                           f"@echo msiexec exit code %ERRORLEVEL%\r\n".encode())
        result = arm64.run("cmd", "/c", windows_path(script), prefix=self.prefix,
                           capture_output=True)
        lines = log.read_bytes().decode("cp1252", "replace").splitlines() if log.exists() else []
        self.assertIn(b"msiexec exit code 0\r\n", result.stdout, "\n".join(lines[-40:]))
        return lines

    def test_the_scheduling_action_and_the_commit_action_install_and_removal_uninstalls(self):
        self.plant_ngens("Framework", "FrameworkArm64")
        package = self.build_package()
        paths = [INSTALLED + name for name in PRODUCT]
        for action, verb, tail in (("/i", "install", ["/queue", "/silent"]),
                                   ("/x", "uninstall", ["/silent"])):
            with self.subTest(verb):
                self.runs_log.unlink(missing_ok=True)
                lines = self.msiexec(action, package, verb)
                self.assertEqual(self.ngen_runs(), {
                    ngen(folder): [[verb, path, *tail] for path in paths]
                    for folder in ("Framework", "FrameworkArm64")}, "\n".join(lines[-60:]))
                # The library's own report, at commit on install: every entry done.
                self.assertTrue(any("result: 0, every entry done as meant" in line
                                    for line in lines), "\n".join(lines[-60:]))


if __name__ == "__main__":
    unittest.main()
