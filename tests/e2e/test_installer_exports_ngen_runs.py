"""What each ngen run of the installer exports is given and what it says back: its own
directory as its current one, its output read while it runs into the report, a process of its
own that holds that output, the update after the installs, and a log that is no file of its own."""

import os
import subprocess
import unittest

import assemblies
from harness import ARCHES, windows_path
from native_harness import NativeImagesTest, ngen_path, require_exports

setUpModule = require_exports


def quoted(path) -> str:
    return f'"{windows_path(path)}"'


class NgenRuns(NativeImagesTest):
    ARCHES_USED = ("win32",)

    def setUp(self):
        super().setUp()
        self.install_library()
        self.product = self.root / "product"
        self.product.mkdir()
        assemblies.copy("anycpu", self.product / "A.dll")
        self.listing = self.product / "assemblies.txt"
        self.listing.write_bytes(b"Assembly A.dll\r\n")
        self.log_file = self.root / "report.log"
        self.arguments = f"--log {quoted(self.log_file)} --list {quoted(self.listing)} " \
                         f"{quoted(self.product)}"

    def ngen_lines(self):
        """The report's lines from the first ngen run's line on."""
        lines = self.report(self.log_file)
        start = next(i for i, line in enumerate(lines) if line.startswith("ngen "))
        return lines[start:]

    def test_each_ngen_starts_in_its_own_directory(self):
        self.plant_ngen("win32", 32)
        self.assertEqual(self.call(self.arguments), 0)
        self.assertEqual([run["cwd"] for run in self.logged_runs()],
                         [ngen_path(32).rsplit("\\", 1)[0]])

    def test_what_ngen_writes_is_in_the_report_under_its_run(self):
        # In the console's code page, which the report takes back to UTF-8: 437 under an English
        # locale, 932 under a Japanese one.
        rows = {"en_US.UTF-8": "Größe: Datei nicht gefunden", "ja_JP.UTF-8": "ファイルが見つかりません"}
        for lang, text in rows.items():
            with self.subTest(lang):
                self.log_file.unlink(missing_ok=True)
                self.plant_ngen("win32", 32, exit_code=-1,
                                prints=((False, "Microsoft (R) CLR Native Image Generator"),
                                        (True, text)))
                self.assertEqual(self.call(self.arguments, lang=lang), 1)
                self.assertEqual(self.ngen_lines(), [
                    f'ngen {ngen_path(32)} install "{windows_path(self.product / "A.dll")}" '
                    "/queue /silent: starting",
                    f'ngen {ngen_path(32)} install "{windows_path(self.product / "A.dll")}" '
                    "/queue /silent: exit code -1",
                    "  ngen: Microsoft (R) CLR Native Image Generator", f"  ngen: {text}",
                    f'confirmed: line 1: {windows_path(self.product / "A.dll")}: 32 failed (its '
                    "install failed)",
                    "result: 1, some entries were not done as meant"])

    def test_a_chatty_ngen_ends_with_its_exit_code_and_its_count(self):
        ten_megabytes = 10 * 1024 * 1024
        self.plant_ngen("win32", 32, exit_code=3, print_bytes=ten_megabytes)
        self.assertEqual(self.call(self.arguments), 1)
        lines = self.ngen_lines()[1:]  # after the line that names it as it starts
        self.assertTrue(lines[0].endswith(": exit code 3"), lines[0])
        kept = lines[1:-3]  # before the count, the assembly's confirmed line and the result
        self.assertEqual(len(kept), 64 * 1024 // 101 + 1)  # the last one cut where the limit is
        self.assertEqual(set(kept[:-1]), {"  ngen: " + "x" * 99})
        self.assertEqual(lines[-3], f"  ngen: ({ten_megabytes - 64 * 1024} more bytes of output "
                                    "not kept)")

    def test_a_process_that_holds_ngens_output_does_not_hold_the_call(self):
        # A process the ngen started, holding its output for 15 minutes: the call returns once
        # the ngen has ended, well inside its own bound.
        self.plant_ngen("win32", 32, prints=((False, "queued"),), hold_ms=900_000)
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=self.environment("win32"),
                        timeout=120)
        self.assertEqual(self.call(self.arguments, timeout=300), 0)
        self.assertIn("  ngen: queued", self.ngen_lines())

    def test_the_update_runs_once_after_the_installs(self):
        self.plant_ngen("win32", 32)
        self.assertEqual(self.call(f"--update {self.arguments}"), 0)
        self.assertEqual(self.ngen_runs(), [
            (ngen_path(32), ["install", windows_path(self.product / "A.dll"), "/queue",
                             "/silent"]),
            (ngen_path(32), ["update", "/queue"])])

    def test_a_log_with_a_second_name_is_refused_and_nothing_starts(self):
        self.plant_ngen("win32", 32)
        other = self.root / "other.txt"
        other.write_bytes(b"kept")
        os.link(other, self.log_file)
        self.assertEqual(self.call(self.arguments), 2)
        self.assertEqual(other.read_bytes(), b"kept")
        self.assertEqual(self.logged_runs(), [])


class Confirmed(NativeImagesTest):
    """What each platform's ngen holds once the runs are done: one display of every root, and a
    root it does not show asked alone; the stand-in answers in the published forms from the roots
    its installs gave it, or as a row makes it."""

    ARCHES_USED = ("win32", "win64")

    def setUp(self):
        super().setUp()
        self.install_library()
        self.product = self.root / "product"
        self.names = ("A.dll", "B.dll", "C.dll")
        for name in self.names:
            assemblies.copy("anycpu", self.product / name)
        self.listing = self.product / "assemblies.txt"
        self.listing.write_bytes(b"".join(b"Assembly " + n.encode() + b"\r\n" for n in self.names))
        self.log_file = self.root / "report.log"
        self.arguments = f"--log {quoted(self.log_file)} --list {quoted(self.listing)} " \
                         f"{quoted(self.product)}"

    def path(self, name):
        return windows_path(self.product / name)

    def confirmed(self):
        return [line for line in self.report(self.log_file) if line.startswith("confirmed: ")]

    def test_each_assembly_is_said_made_queued_or_not_there(self):
        # The stand-in compiled A's root, holds B's queued, and dropped C's: asked alone, it says
        # it holds none, which makes the call's result 1.
        self.plant_ngen("win32", 32, display_made=("A.dll",), display_drop=("C.dll",))
        self.assertEqual(self.call(self.arguments), 1)
        self.assertEqual(self.confirmed(), [
            f"confirmed: line 1: {self.path('A.dll')}: 32 made",
            f"confirmed: line 2: {self.path('B.dll')}: 32 queued",
            f"confirmed: line 3: {self.path('C.dll')}: 32 not there (ngen took it and holds no "
            "root for it)"])
        self.assertEqual(self.display_runs(), [(ngen_path(32), ["display"]),
                                               (ngen_path(32), ["display", self.path("C.dll")])])
        self.assertResultLine(self.report(self.log_file), 1)

    def test_on_64_bit_windows_each_platform_is_asked_once(self):
        self.plant_ngen("win64", 32, display_made=("A.dll",))
        self.plant_ngen("win64", 64, display_made=("B.dll",))
        self.assertEqual(self.call(self.arguments, arch="win64"), 0)
        self.assertEqual(self.confirmed(), [
            f"confirmed: line 1: {self.path('A.dll')}: 32 made, 64 queued",
            f"confirmed: line 2: {self.path('B.dll')}: 32 queued, 64 made",
            f"confirmed: line 3: {self.path('C.dll')}: 32 queued, 64 queued"])
        self.assertCountEqual(self.display_runs(), [(ngen_path(32), ["display"]),
                                                    (ngen_path(64), ["display"])])

    def test_an_answer_in_no_published_form_leaves_every_state_unknown(self):
        for form in ("german", "garbage"):
            with self.subTest(form):
                self.remove_frameworks(ARCHES["win32"])
                self.runs_log.unlink(missing_ok=True)
                self.log_file.unlink(missing_ok=True)
                self.plant_ngen("win32", 32, display_form=form)
                self.assertEqual(self.call(self.arguments), 0)
                self.assertEqual(self.confirmed(), [
                    f"confirmed: line {i}: {self.path(name)}: 32 unknown"
                    for i, name in enumerate(self.names, 1)])
                self.assertIn("platform 32: what its ngen holds is unknown: its display's answer "
                              "holds no list of roots in a form ngen's output is published in "
                              "(another language?)", self.report(self.log_file))
                self.assertEqual(self.display_runs(), [(ngen_path(32), ["display"])])


if __name__ == "__main__":
    unittest.main()
