"""The Win32 half of the platform layer beside what the fake half believes of Windows, through a
program that calls the Win32 half alone, and its clean-up where an allocation fails after an open
has succeeded."""

import os
import shutil
import subprocess
import unittest

import assemblies
from harness import PROGRAMS, WineTest, windows_bytes, windows_path, wine_environment
from native_harness import NativeImagesTest

PROBE = PROGRAMS / "platform_probe.exe"


class Platform(WineTest):
    def probe(self, command, lines, lang=None, program=PROBE):
        """The probe's answer for each line (bytes as they stand), one line each."""
        lines_file = self.root / "lines.txt"
        lines_file.write_bytes(b"".join(line + b"\n" for line in lines))
        result = subprocess.run(["wine", str(program), command, windows_path(lines_file)],
                                env=wine_environment(lang=lang), capture_output=True,
                                timeout=600, check=True)
        # Split on line ends alone: in latin-1 a byte 0x85 of UTF-8 would read as one.
        text = result.stdout.decode("latin-1").replace("\r\n", "\n")
        return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")

    def test_what_a_path_names_is_found_by_opening_it(self):
        tree = self.root / "tree"
        (tree / "dir").mkdir(parents=True)
        (tree / "file.dll").write_bytes(b"")
        os.symlink(tree / "file.dll", tree / "to-file.dll")
        os.symlink(tree / "dir", tree / "to-dir.dll")
        os.symlink(tree / "gone", tree / "dangling.dll")
        for odd in ("a<b.dll", "a>b.dll", 'a"b.dll', "a|b.dll"):
            (tree / odd).write_bytes(b"")
        deep = tree / ("d" * 200)
        deep.mkdir()
        (deep / ("f" * 50 + ".dll")).write_bytes(b"")
        t = windows_bytes(tree)
        rows = [
            (t + b"\\file.dll", "file"),
            (t + b"/file.dll", "file"),
            (t + b"\\dir", "directory"),
            (t + b"\\dir\\", "directory"),  # a directory opens with its trailing separator
            (t + b"\\dir/", "directory"),
            (t + b"\\file.dll\\", "missing"),  # a file does not
            (t + b"\\none.dll", "missing"),
            (t + b"\\to-file.dll", "file"),  # links are followed
            (t + b"\\to-dir.dll", "directory"),
            (t + b"\\dangling.dll", "missing"),
            (t + b"\\*.dll", "missing"),  # no byte is a wildcard
            (t + b"\\file.dl?", "missing"),
            (t + b"\\file.dl<", "missing"),
            (t + b"\\a<b.dll", "missing"),  # nor do names that no Windows name holds open
            (t + b"\\a>b.dll", "missing"),
            (t + b'\\a"b.dll', "missing"),
            (t + b"\\a|b.dll", "missing"),
            (windows_bytes(deep) + b"\\" + b"f" * 50 + b".dll", "beyond the path limit"),
            (t + b"\\file.dll\x00junk", "file"),  # seen up to its NUL
        ]
        self.assertGreaterEqual(len(rows[-2][0]), 260)
        answers = self.probe("kind", [path for path, _ in rows])
        self.assertEqual(list(zip((p for p, _ in rows), answers)), rows)

    def test_a_pattern_without_a_wildcard_lists_the_one_entry_of_that_name(self):
        tree = self.root / "tree"
        (tree / "sub" / "inner").mkdir(parents=True)
        (tree / "sub" / "x.dll").write_bytes(b"")
        t = windows_bytes(tree)
        answers = self.probe("list", [t + b"\\sub", t + b"\\sub\\x.dll", t + b"\\none",
                                      t + b"\\sub\x00\\*"])
        self.assertEqual(answers, ["d sub", "f x.dll", "cannot be opened", "d sub"])
        self.assertEqual(sorted(self.probe("list", [t + b"\\sub\\*"])),
                         ["d .", "d ..", "d inner", "f x.dll"])

    def test_a_listing_gives_names_exactly_in_the_run_encoding_or_not_at_all(self):
        # FindFirstFileW gives the name itself; only its exact form in the encoding counts, and
        # the 8.3 name beside it, where Wine keeps one.
        tree = self.root / "tree"
        for name in ("Čast", "．．＼ext", "Café", "plain"):
            (tree / name).mkdir(parents=True)
        pattern = [windows_path(tree).encode("utf-8") + b"\\*"]
        ansi = {line[2:].split("|")[0]: line[2:].split("|")[1:]
                for line in self.probe_utf8("names", pattern, lang="en_US.UTF-8")}
        utf8 = {line[2:].split("|")[0]: line[2:].split("|")[1:]
                for line in self.probe_utf8("names8", pattern, lang="en_US.UTF-8")}
        self.assertEqual(ansi["-[Čast]"][1], "ČAST")  # no form in 1252: shown, not named
        self.assertTrue(ansi["-[Čast]"][0], "an 8.3 name")
        self.assertEqual(ansi["-[．．＼ext]"][1], "．．＼EXT")
        self.assertEqual(utf8["Čast"][1], "ČAST")
        self.assertEqual(utf8["．．＼ext"][1], "．．＼EXT")
        self.assertIn("plain", ansi)
        self.assertNotIn("Cast", ansi)  # the best-fit stand-in an ANSI listing would give
        # Code page 932 has the fullwidth forms, and no é.
        in932 = [line.split("|")[0] for line in self.probe_utf8("names", pattern,
                                                                   lang="ja_JP.UTF-8")]
        self.assertIn("d ．．＼ext", in932)
        self.assertIn("d -[Café]", in932)

    def test_names_fold_as_the_file_system_compares_them(self):
        lines = ["čast", "ωmega.dll", "файл.DLL", "ａｂ.dll", "ÿ", "Core.dll"]
        self.assertEqual(self.probe_utf8("fold8", [t.encode("utf-8") for t in lines]),
                         ["ČAST", "ΩMEGA.DLL", "ФАЙЛ.DLL", "ＡＢ.DLL", "Ÿ", "CORE.DLL"])
        # Bytes that are no text in the encoding fold to nothing.
        self.assertEqual(self.probe_utf8("fold8", [b"\xff.dll"]), ["-"])

    def probe_utf8(self, command, lines, lang=None):
        """The probe's answers for a command that prints UTF-8."""
        answers = self.probe(command, lines, lang=lang)
        return "\n".join(answers).encode("latin-1").decode("utf-8").split("\n")

    def test_a_file_opened_for_reading_by_utf8_path_reads_a_range(self):
        # What the fake believes: the range as far as the file goes; a directory does not open
        # (error 5), nor a missing file (2, or 3 where its directory is missing too), nor a path
        # of the path limit or more (206); a device opens but is no file on a disk; a name outside
        # the ANSI code page opens by its UTF-8.
        tree = self.root / "tree"
        (tree / "dir").mkdir(parents=True)
        data = bytes(range(100))
        (tree / "file.dll").write_bytes(data)
        (tree / "Ω製品").mkdir()
        (tree / "Ω製品" / "ü.dll").write_bytes(b"MZ")
        t = windows_path(tree)
        hexed = lambda bytes_: " ".join([f"{len(bytes_)} bytes", *(f"{b:02x}" for b in bytes_)])
        rows = [
            (rf"0 10 {t}\file.dll", hexed(data[:10])),
            (rf"95 10 {t}\file.dll", hexed(data[95:])),
            (rf"100 10 {t}\file.dll", hexed(b"")),
            (rf"4000000000 10 {t}\file.dll", hexed(b"")),
            (rf"0 2 {t}\Ω製品\ü.dll", hexed(b"MZ")),
            (rf"0 10 {t}\dir", "error 5"),
            (rf"0 10 {t}\gone.dll", "error 2"),
            (rf"0 10 {t}\gone\x.dll", "error 3"),
            (rf"0 10 {t}\NUL", "no file on a disk"),
            # The path limit, from the seam itself, as for every other path of the run.
            (rf"0 10 {t}\{'x' * 300}.dll", "error 206"),
        ]
        answers = self.probe("read", [line.encode("utf-8") for line, _ in rows])
        self.assertEqual(list(zip((l for l, _ in rows), answers)), rows)

    def module_folder(self, program, lang):
        result = subprocess.run(["wine", str(program), "module", program.name],
                                env=wine_environment(lang=lang), capture_output=True,
                                timeout=600, check=True)
        return result.stdout.decode("utf-8").strip()

    def test_a_module_folder_is_had_whole_and_named_exactly_or_by_its_short_form(self):
        # Under code page 932 the ANSI name call cut a long name after a whole character,
        # without a sign; a look-alike of ".." best-fits to it under 1252, where it has no form.
        deep = self.root / "p" / ("表" * 80)
        lookalike = self.root / "x" / "．．"
        rows = [(deep, "ja_JP.UTF-8", "exact"), (lookalike, "en_US.UTF-8", "short"),
                (lookalike, "ja_JP.UTF-8", "exact")]
        for folder, lang, form in rows:
            with self.subTest(folder=folder.name, lang=lang):
                folder.mkdir(parents=True, exist_ok=True)
                program = folder / "platform_probe.exe"
                shutil.copy(PROBE, program)
                answer = self.module_folder(program, lang)
                self.assertEqual(answer.split(" ", 2)[0], form, answer)
                shown = answer.split(" ", 2)[2]
                if form == "exact":
                    self.assertEqual(shown, windows_path(folder) + "\\")
                else:
                    # Every name on the way by its 8.3 form, as deep as the folder itself: never
                    # "x\\..\\", which would be its parent's parent.
                    self.assertNotIn("．", shown)
                    self.assertNotIn("..", shown)
                    self.assertEqual(shown.count("\\"), windows_path(folder).count("\\") + 1, shown)

    def test_a_caller_named_file_is_read_from_a_disk_only_and_within_its_bound(self):
        (self.root / "list.txt").write_bytes(b"Assembly A.dll\r\n")
        (self.root / "large.txt").write_bytes(b"x" * 65)
        (self.root / "real").mkdir()
        (self.root / "real" / "in.txt").write_bytes(b"12345")
        (self.root / "lnk").symlink_to(self.root / "real", target_is_directory=True)
        fifo = self.root / "fifo"
        os.mkfifo(fifo)
        rows = [("list.txt", f"read 16 bytes at {windows_path(self.root / 'list.txt')}"),
                ("large.txt", "too large"), ("fifo", "not on disk"),
                # Where it lies on disk: through a folder link, at its target.
                ("lnk\\in.txt", f"read 5 bytes at {windows_path(self.root / 'real' / 'in.txt')}"),
                ("missing.txt", "error 2")]
        answers = self.probe("named8", [f"{windows_path(self.root)}\\{name}".encode()
                                        for name, _ in rows])
        self.assertEqual(answers, [expected for _, expected in rows])
        # A folder named with separators after it is opened by its name alone, and a file so
        # named is none; a drive's root keeps its own.
        finals = self.probe("final8", [f"{windows_path(self.root)}\\{name}".encode()
                                       for name in ("lnk", "lnk\\in.txt", "REAL\\.", "none",
                                                    "lnk\\", "real\\\\", "list.txt\\")] +
                            [b"C:\\"])
        self.assertEqual(finals, [windows_path(self.root / "real"),
                                  windows_path(self.root / "real" / "in.txt"),
                                  windows_path(self.root / "real"), "error 2",
                                  windows_path(self.root / "real"),
                                  windows_path(self.root / "real"), "error 267", "C:\\"])

    def test_a_log_is_opened_only_where_it_is_a_file_of_its_own(self):
        target = self.root / "target.txt"
        target.write_bytes(b"kept\r\n")
        outside = self.root / "outside"
        outside.mkdir()
        (self.root / "lnk").symlink_to(outside, target_is_directory=True)
        paths = {"new.log": "opened 0", "hard.log": "hard linked 0", "soft.log": None,
                 "missing\\x.log": "cannot open 3",
                 # A folder link above the log's own name: created at its target, then taken back.
                 "lnk\\new.log": "elsewhere 0", "NUL": "not on disk 0"}
        os.link(target, self.root / "hard.log")
        other = self.root / "other.txt"
        other.write_bytes(b"kept\r\n")
        os.symlink(other, self.root / "soft.log")
        answers = self.probe("log8", [f"{windows_path(self.root)}\\{name}".encode()
                                      for name in paths])
        answer = dict(zip(paths, answers))
        for name, expected in paths.items():
            if expected is not None:
                self.assertEqual(answer[name], expected, name)
        # A link the host made to a file is no reparse point to Wine 8, which follows it as the
        # file itself, and its final path is its target's: a log elsewhere, refused.
        self.assertEqual(answer["soft.log"], "elsewhere 0")
        self.assertEqual((self.root / "new.log").read_bytes(), b"appended\r\n")
        self.assertEqual(other.read_bytes(), b"kept\r\n")
        self.assertEqual(target.read_bytes(), b"kept\r\n")
        self.assertEqual(list(outside.iterdir()), [])

    def test_msi_dll_is_never_found_by_the_search_order(self):
        # A program in a folder that someone else could write (an installer in Downloads) with
        # an msi.dll planted beside it: the library must take the system's. Wine would take its
        # own msi.dll first whatever the search found; told to prefer a DLL found on disk, it
        # searches as Windows does, where msi.dll is no known DLL.
        folder = self.root / "downloads"
        folder.mkdir()
        shutil.copy(PROBE, folder / "platform_probe.exe")
        shutil.copy(PROGRAMS / "planted.dll", folder / "msi.dll")
        env = wine_environment(extra={"WINEDLLOVERRIDES": "mscoree,mshtml=;msi=n,b"})
        result = subprocess.run(["wine", str(folder / "platform_probe.exe"), "msi"], env=env,
                                capture_output=True, timeout=600, check=True)
        self.assertEqual(result.stdout.decode().split(), ["looked", "up"])
        self.assertFalse((folder / "planted-loaded.txt").exists())

    def test_a_failure_after_an_open_closes_what_was_opened(self):
        (self.root / "a-name-longer-than-fifteen.txt").write_bytes(b"x" * 100)
        result = subprocess.run(["wine", str(PROBE), "cleanup", windows_path(self.root)],
                                env=wine_environment(), capture_output=True, timeout=600,
                                check=True)
        lines = result.stdout.decode("latin-1").replace("\r\n", "\n").splitlines()
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            what, counts = line.rsplit(", handles ", 1)
            self.assertTrue(what.endswith(": threw"), line)
            before, after = counts.split()
            self.assertEqual(before, after, line)


class FailingCalls(NativeImagesTest):
    """Each system call whose failure matters, pointed at a stand-in that fails: a line that says
    so, no hang (the harness's timeout bounds each), and no success reported."""

    ARCHES_USED = ("win32",)

    def setUp(self):
        super().setUp()
        self.product = self.root / "product"
        assemblies.copy("anycpu", self.product / "A.dll")
        self.listing = self.product / "assemblies.txt"
        self.listing.write_bytes(b"Assembly A.dll\r\n")
        # More output than a pipe holds, so that an ngen whose output is not read would block.
        self.plant_ngen("win32", 32, print_bytes=1024 * 1024)

    def fail(self, call, line):  # noqa: the probe's command, not TestCase.fail
        result = subprocess.run(["wine", str(PROBE), "fail", call, line],
                                env=self.environment("win32"), capture_output=True, timeout=600,
                                check=True)
        lines = result.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()
        return int(lines[-1].split()[1]), lines[:-1]

    def test_each_failure_gives_a_line_and_no_success(self):
        arguments = f'--list "{windows_path(self.listing)}" "{windows_path(self.product)}"'
        # Every call of the layer's table, as the probe lists it from the table's rows.
        listed = subprocess.run(["wine", str(PROBE), "calls"], env=self.environment("win32"),
                                capture_output=True, timeout=600, check=True)
        calls = listed.stdout.decode("ascii").split()
        # call: (the result, what a line says, whether ngen ran); the other calls are not made on
        # this run's way, or fail only where a run of their own shows it (the log's, the
        # conversions'), and are held to the rule every row keeps.
        rows = {"CreateEventW": (1, "not started, error 8", False),
                "CreateNamedPipeW": (1, "not started, error 1450", False),
                "InitializeProcThreadAttributeList": (1, "not started, error 8", False),
                "UpdateProcThreadAttribute": (1, "not started, error 87", False),
                "CreateProcessW": (1, "not started, error 5", False),
                "ReadFile-pipe": (0, "its output could not be read further, error 8", True),
                "ReadFile": (2, "cannot read the list file", False),
                "CreateFileW": (2, "cannot read the list file", False),
                # A cleanup that cannot fail, left undone: the run goes on, to the install and
                # the display after it.
                "DeleteProcThreadAttributeList": (0, "stand-in calls 2,", True),
                # The stand-in ngen's attributes cannot be had: it is taken for missing.
                "GetFileInformationByHandleEx": (1, "ngen.exe does not exist", False)}
        self.assertLessEqual({call.split("-")[0] for call in rows}, set(calls))
        for call in calls + ["ReadFile-pipe"]:
            with self.subTest(call):
                self.runs_log.unlink(missing_ok=True)
                result, lines = self.fail(call, arguments)
                ran = len(self.logged_runs()) == 1
                # No success is reported where ngen did not run.
                self.assertTrue(result != 0 or ran, lines)
                if call in rows:
                    expected, says, should_run = rows[call]
                    self.assertEqual(result, expected, lines)
                    self.assertTrue(any(says in line for line in lines), lines)
                    self.assertEqual(ran, should_run)

    def test_a_list_read_whole_ends_at_a_failing_read(self):
        # ProcessFiles reads its list as far as the reads go: only an open that fails ends it.
        paths = [windows_bytes(self.listing), windows_bytes(self.product / "none.txt")]
        env = wine_environment(extra={"TOVRIK_PROBE_STAND_IN": "ReadFile"})
        answers = {}
        for name, environment in (("as ever", wine_environment()), ("failing", env)):
            lines_file = self.root / "paths.txt"
            lines_file.write_bytes(b"".join(p + b"\n" for p in paths))
            result = subprocess.run(["wine", str(PROBE), "bytes", windows_path(lines_file)],
                                    env=environment, capture_output=True, timeout=600,
                                    check=True)
            answers[name] = result.stdout.decode().split("\n")[:2]
        self.assertEqual(answers, {"as ever": ["16 bytes\r", "error 2\r"],
                                   "failing": ["0 bytes\r", "error 2\r"]})

    def test_every_open_asks_for_identification_only(self):
        # Where a name leads to a pipe after all, its server may learn who connected but never
        # act as that account: every open the run makes, its own pipe and NUL included.
        log = self.product / "report.log"
        result, lines = self.fail("CreateFileW-watched", f'--log "{windows_path(log)}" '
                                  f'--list "{windows_path(self.listing)}" '
                                  f'"{windows_path(self.product)}"')
        self.assertEqual(result, 0, lines)
        counts = [line for line in lines if line.startswith("stand-in calls ")]
        self.assertRegex(counts[0], r"^stand-in calls ([4-9]|\d\d+), not as they must be 0$")
        self.assertEqual(len(self.logged_runs()), 1)

    def test_each_conversion_failure_names_nothing(self):
        # A name outside ASCII, which alone is converted: the line itself is ASCII, as the
        # probe's command line is read in the ANSI code page. A list in code page 1252 has its
        # entries converted to UTF-8; one in UTF-8 is compared with the listing's names as
        # converted into UTF-8.
        assemblies.copy("anycpu", self.product / "Ré.dll")
        arguments = f'--list "{windows_path(self.listing)}" "{windows_path(self.product)}"'
        rows = {"MultiByteToWideChar": ("cp1252", 1, "it is no text in the ANSI code page 1252"),
                "WideCharToMultiByte": ("utf-8-sig", 1, "its bytes are no UTF-8 text")}
        for call, (encoding, expected, says) in rows.items():
            with self.subTest(call):
                self.runs_log.unlink(missing_ok=True)
                self.listing.write_bytes("Assembly Ré.dll\r\n".encode(encoding))
                result, lines = self.fail(call, arguments)
                self.assertEqual(result, expected, lines)
                self.assertTrue(any(says in line for line in lines), lines)
                self.assertEqual(self.logged_runs(), [])

    def test_conversions_ask_what_windows_takes_under_a_utf8_code_page(self):
        # Wine takes WC_NO_BEST_FIT_CHARS and the default-character report for UTF-8, which
        # Windows refuses; the stand-in refuses them as Windows does, so that a conversion asked
        # the old way finds no name here.
        assemblies.copy("anycpu", self.product / "Ré.dll")
        self.listing.write_bytes("Assembly Ré.dll\r\n".encode("utf-8-sig"))
        result = subprocess.run(
            ["wine", str(PROBE), "fail", "WideCharToMultiByte-as-windows",
             f'--list "{windows_path(self.listing)}" "{windows_path(self.product)}"'],
            env=wine_environment(lang="hi_IN.UTF-8"), capture_output=True, timeout=600,
            check=True)
        lines = result.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()
        self.assertEqual(lines[-1], "result 0", lines)
        self.assertRegex(lines[-2], r"^stand-in calls [1-9]\d*, not as they must be 0$")
        self.assertEqual(len(self.logged_runs()), 1)

    def test_a_refused_log_that_cannot_be_taken_back_is_still_refused(self):
        outside = self.root / "outside"
        outside.mkdir()
        (self.product / "logs").symlink_to(outside, target_is_directory=True)
        log = self.product / "logs" / "report.log"
        result, lines = self.fail("SetFileInformationByHandle", f'--log "{windows_path(log)}" '
                                  f'--list "{windows_path(self.listing)}" '
                                  f'"{windows_path(self.product)}"')
        self.assertEqual(result, 2)
        self.assertTrue(any("leads elsewhere" in line for line in lines), lines)
        self.assertEqual(self.logged_runs(), [])
        self.assertTrue(any("could not be deleted again" in line for line in lines), lines)
        self.assertEqual([p.name for p in outside.iterdir()], ["report.log"])

    def test_a_log_whose_place_cannot_be_told_is_refused_and_taken_back(self):
        log = self.product / "report.log"
        result, lines = self.fail("GetFinalPathNameByHandleW", f'--log "{windows_path(log)}" '
                                  f'--list "{windows_path(self.listing)}" '
                                  f'"{windows_path(self.product)}"')
        self.assertEqual(result, 2)
        self.assertTrue(any("cannot be told, error 1" in line for line in lines), lines)
        self.assertFalse(log.exists())
        self.assertEqual(self.logged_runs(), [])


if __name__ == "__main__":
    unittest.main()
