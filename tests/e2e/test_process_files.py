"""ProcessFiles on a real Win32 runtime, called by the host as an installer calls it: its own
directory, its list file, and the install script that cmd.exe runs hidden."""

import os
import random
import shutil
import subprocess
import unittest

from harness import (PROGRAMS, WOW64, X64, WineTest, windows_bytes, windows_path,
                     wine_environment)


class InstallScript(WineTest):
    def test_every_entry_reaches_ngen_exactly_from_a_directory_with_spaces_and_ampersand(self):
        self.lib = self.root / "Demo & Co (x86) 100%"
        self.install_library()
        product = self.root / "product"
        (product / "bin").mkdir(parents=True)
        (product / "50%.dll").write_bytes(b"")
        (product / "%PATH%").mkdir()
        (product / "%PATH%" / "Lit.dll").write_bytes(b"")
        (product / "Café").mkdir()
        (product / "Café" / "Résumé.dll").write_bytes(b"")
        self.write_list(
            b"Assembly 50%.dll\r\n"
            b"Assembly Lit.dll\r\n"
            b"Assembly R\xe9sum\xe9.dll\r\n"
            b"Path D:\\Shared\\A & B ^(1)! x.dll\r\n"
            b"Path %windir%\\Tools\\x.dll\r\n"
            b"Path C:\\Caf\xe9\\y.dll\r\n")
        self.run_host([windows_path(product) + "\\"])
        self.assertEqual(self.ngen_entries(), [
            windows_bytes(product) + b"/50%.dll",
            windows_bytes(product) + b"\\%PATH%/Lit.dll",
            windows_bytes(product) + b"\\Caf\xe9/R\xe9sum\xe9.dll",
            b"D:\\Shared\\A & B ^(1)! x.dll",
            b"C:\\windows\\Tools\\x.dll",
            b"C:\\Caf\xe9\\y.dll",
        ])
        self.assertNoScriptLeft()

    def test_the_call_returns_only_after_ngen_has_ended(self):
        self.install_library()
        self.write_list(b"Path C:\\late.dll\r\n")
        # The stand-in writes its line only after the pause: it is there once the call returns.
        self.run_host([], env={"TOVRIK_NGEN_SLEEP_MS": "1500"})
        self.assertEqual(self.ngen_entries(), [b"C:\\late.dll"])
        self.assertNoScriptLeft()

    def test_a_missing_list_file_does_nothing(self):
        self.install_library()
        before = os.stat(self.lib).st_mtime_ns
        self.run_host([windows_path(self.lib)])
        # A script made and removed would have changed the directory's time.
        self.assertEqual(os.stat(self.lib).st_mtime_ns, before)
        self.assertEqual(sorted(os.listdir(self.lib)), ["TOVRIK.DLL"])
        self.assertFalse(self.log.exists())

    def test_under_another_name_it_works_in_the_executables_directory(self):
        dll = self.install_library(name="PLUGIN.DLL")
        self.write_list(b"Path C:\\from-the-dll-directory.dll\r\n")
        installer = self.root / "installer"
        installer.mkdir()
        shutil.copy(PROGRAMS / "host.exe", installer / "setup.exe")
        self.write_list(b"Path C:\\from-the-exe-directory.dll\r\n", installer)
        self.run_host([], dll=dll, host=installer / "setup.exe")
        self.assertEqual(self.ngen_entries(), [b"C:\\from-the-exe-directory.dll"])
        self.assertNoScriptLeft(installer)
        self.assertNoScriptLeft()

    def test_two_calls_in_a_row_each_run_whole(self):
        self.install_library()
        self.write_list(b"Assembly A.dll\r\nPath C:\\B.dll\r\n")
        (self.lib / "A.dll").write_bytes(b"")
        for heap in (False, True):
            with self.subTest(heap=heap):
                self.log.unlink(missing_ok=True)
                self.run_host([windows_path(self.lib), "Q:\\missing", windows_path(self.root) + "\\"],
                              heap=heap, calls=2)
                a = windows_bytes(self.lib) + b"/A.dll"
                self.assertEqual(self.ngen_entries(), [a, b"C:\\B.dll", a, b"C:\\B.dll"])
                self.assertNoScriptLeft()

    def test_a_cmd_exe_planted_in_the_current_directory_does_not_run(self):
        self.install_library()
        self.write_list(b"Path C:\\x.dll\r\n")
        planted = self.root / "downloads"
        planted.mkdir()
        # Were it run, this "cmd.exe" would log its own command line, which is no ngen line.
        shutil.copy(PROGRAMS / "ngen" / "ngen.exe", planted / "cmd.exe")
        shutil.copy(PROGRAMS / "ngen" / "ngen.exe", self.lib / "cmd.exe")
        self.run_host([], cd=windows_path(planted))
        self.assertEqual(self.ngen_entries(), [b"C:\\x.dll"])

    def test_the_library_in_a_double_byte_directory_finds_its_list(self):
        # U+30BD is 0x83 0x5C in code page 932: its second byte must not end the directory.
        self.lib = self.root / "ソ" / "表ソ"
        self.install_library()
        product = self.lib / "製品ソ"
        (product / "表").mkdir(parents=True)
        (product / "表" / "ソフト.dll").write_bytes(b"")
        self.write_list("Assembly ソフト.dll\r\nPath C:\\表\\x.dll\r\n".encode("cp932"))
        self.run_host([windows_path(product), windows_path(product) + "\\"], lang="ja_JP.UTF-8",
                      roots_encoding="cp932")
        found = windows_bytes(product, "cp932") + "\\表/ソフト.dll".encode("cp932")
        self.assertEqual(self.ngen_entries(), [found, "C:\\表\\x.dll".encode("cp932")])
        self.assertNoScriptLeft()

    def test_a_library_too_deep_under_code_page_932_does_nothing(self):
        # A buffer of 260 bytes cuts the library's name without a sign there: the run took the
        # parent directory for its own and queued the parent's list.
        parent = self.root / "p"
        prefix = len(windows_path(parent)) + 1
        parent = self.root / ("p" * (1 + (259 - prefix) % 2))
        self.lib = parent / ("表" * 80)
        dll = self.install_library()
        self.assertGreater(len(windows_bytes(dll, "cp932")), 260)
        self.write_list(b"Path C:\\own.dll\r\n")
        self.write_list(b"Path C:\\parent.dll\r\n", parent)
        before = os.stat(parent).st_mtime_ns
        self.run_host([windows_path(self.root)], lang="ja_JP.UTF-8")
        self.assertEqual(self.ngen_entries(), [])
        self.assertEqual(os.stat(parent).st_mtime_ns, before)  # no script was made there

    def test_an_entry_that_is_no_text_in_code_page_932_gets_no_line(self):
        # cmd reads a lead byte and the byte after it as one character: the closing quote, or a
        # space, would be swallowed and the switches with it.
        self.install_library()
        self.write_list(b"Path D:\\Lib\\Z\x83\r\nPath D:\\Lib\\\x83 x.dll\r\n"
                        b"Path C:\\after.dll\r\n")
        self.run_host([], lang="ja_JP.UTF-8")
        self.assertEqual(self.ngen_entries(), [b"C:\\after.dll"])
        self.assertNoScriptLeft()


class BothDllsOnOneTree(WineTest):
    """On one 64-bit Windows, the x64 DLL called from a 64-bit host and the x86 one from a
    32-bit host under WoW64 queue the same entries of the same tree, in the same order: roots
    inline and on the heap, a long root, found paths with spaces, %, & and
    non-ASCII names, explicit paths. Each script runs in the cmd.exe of its own bitness, which
    expands a variable such as %ProgramFiles% as a process of that bitness sees it."""

    def test_the_x64_dll_queues_what_the_x86_dll_queues(self):
        product = self.root / "Demo & Co 100%"
        (product / "bin" / "Café").mkdir(parents=True)
        (product / "50%.dll").write_bytes(b"")
        (product / "bin" / "Core.dll").write_bytes(b"")
        (product / "bin" / "Café" / "Résumé.dll").write_bytes(b"")
        long_root = self.root / ("long" * 15)
        (long_root / "sub").mkdir(parents=True)
        (long_root / "sub" / "Long.dll").write_bytes(b"")
        listed = (b"Assembly Core.dll\r\nAssembly 50%.dll\r\nAssembly R\xe9sum\xe9.dll\r\n"
                  b"Assembly Long.dll\r\nAssembly Gone.dll\r\n"
                  b"Path D:\\Shared\\A & B ^(1)! x.dll\r\nPath %ProgramFiles%\\Demo\\x.dll\r\n")
        roots = [windows_path(product) + "\\", "Q:\\missing", windows_path(long_root)]
        queued = {}
        for bits, target in ((32, WOW64), (64, X64)):
            for heap in (False, True):
                with self.subTest(target=target.name, heap=heap):
                    self.lib = self.root / f"lib{bits}"
                    self.log = self.root / f"ngen{bits}-{heap}.log"
                    self.install_library(target=target)
                    self.write_list(listed)
                    self.run_host(roots, heap=heap, calls=2, target=target)
                    queued[target.name, heap] = self.ngen_entries()
                    self.assertNoScriptLeft()
        found = [windows_bytes(product) + b"\\bin/Core.dll", windows_bytes(product) + b"/50%.dll",
                 windows_bytes(product) + b"\\bin\\Caf\xe9/R\xe9sum\xe9.dll",
                 windows_bytes(long_root) + b"\\sub/Long.dll", b"D:\\Shared\\A & B ^(1)! x.dll"]
        program_files = {WOW64.name: b"C:\\Program Files (x86)", X64.name: b"C:\\Program Files"}
        for (name, heap), entries in queued.items():
            with self.subTest(target=name, heap=heap):
                self.assertEqual(entries,
                                 (found + [program_files[name] + b"\\Demo\\x.dll"]) * 2)


class InstallScriptX64(WineTest):
    """The rows of InstallScript that reach the x64 DLL's own process layer: the system
    directory's cmd.exe is the 64-bit one, and the call waits for it."""

    TARGET = X64
    test_the_call_returns_only_after_ngen_has_ended = (
        InstallScript.test_the_call_returns_only_after_ngen_has_ended)
    test_a_cmd_exe_planted_in_the_current_directory_does_not_run = (
        InstallScript.test_a_cmd_exe_planted_in_the_current_directory_does_not_run)


class OtherCompilers(WineTest):
    """The README's caller built by mingw-w64's g++, whose std::vector<std::string> is
    libstdc++'s: read as MSVC's, the x86 DLL took its root for an empty one and walked the whole
    current drive (here a small drive N: of the test's own), queueing another product's file of
    the listed name, and the x64 DLL read garbage. No list the caller meant: nothing is walked or
    run, not even the list's explicit paths."""

    def test_a_libstdcxx_vector_gets_no_run(self):
        self.install_library()
        drive = self.root / "drive-n"
        for folder in ("Demo Product", "Other Product"):
            (drive / folder).mkdir(parents=True)
            (drive / folder / "Demo.Core.dll").write_bytes(b"")
        link = self.TARGET.prefix / "dosdevices" / "n:"
        if link.is_symlink():
            link.unlink()
        os.symlink(drive, link)
        self.addCleanup(link.unlink)
        self.write_list(b"Assembly Demo.Core.dll\r\nPath C:\\Shared\\Demo.Shared.dll\r\n")
        # The README's root is a heap text in libstdc++, a short one lies inside the element.
        for roots in (["N:\\Demo Product\\"], ["N:\\Demo\\"], ["N:\\Demo Product\\", "N:\\"]):
            with self.subTest(roots=roots):
                self.log.unlink(missing_ok=True)
                result = subprocess.run(
                    ["wine", str(self.TARGET.programs / "mingw_caller.exe"), "N:\\",
                     windows_path(self.lib / "TOVRIK.DLL"), *roots],
                    env=wine_environment(self.log, prefix=self.TARGET.prefix,
                                                    arch=self.TARGET.arch),
                    capture_output=True, timeout=120)
                self.assertEqual(result.stdout.split(), [b"returned"], result.stderr)
                self.assertEqual(self.ngen_entries(), [])
                self.assertEqual(sorted(os.listdir(self.lib)), ["TOVRIK.DLL", "assemblies.txt"])


class OtherCompilersX64(OtherCompilers):
    TARGET = X64


NOTHING = "nothing at all happens"  # as for a missing list: no script is ever made


def make_directory(path):
    path.mkdir()


def make_sparse(size):
    def make(path):
        with open(path, "wb") as file:
            file.truncate(size)
    return make


class BadListFiles(WineTest):
    """Whatever the list file holds, the call returns, the entries in it still arrive, and nothing
    of the call stays open: a first call and two more in a row in another process each leave
    the process with as many handles open as the other."""

    def cases(self):
        rng = random.Random(20261223)
        binary = bytes(rng.randrange(256) for _ in range(8 * 1024)).replace(b"\x1a", b"\x1b")
        ten_megabytes = (b"# " + b"c" * 1022 + b"\r\n") * (10 * 1024)
        long_line = b"x" * 100_000
        # 50 MB of long comments, with a few entries among them.
        comment = b"# " + b"m" * (1024 * 1024 - 4) + b"\r\n"
        fifty_megabytes = (comment * 25 + b"Path C:\\middle.dll\r\n" + comment * 25 +
                           b"Path C:\\end.dll\r\n")

        def binary_lines_only_whole(entries):
            self.assertEqual([e for e in entries if e.endswith(b".dll")],
                             [b"C:\\one.dll", b"C:\\two.dll"])

        return {
            # Any keyword makes an entry, so binary lines reach ngen too: only in whole lines.
            "binary bytes around the entries":
                (binary + b"\r\nPath C:\\one.dll\r\n" + binary.replace(b"\n", b" ") +
                 b"\r\nPath C:\\two.dll\r\n", binary_lines_only_whole),
            "ten megabytes of comments":
                (ten_megabytes + b"Path C:\\after.dll\r\n", [b"C:\\after.dll"]),
            "fifty megabytes of comments":
                (fifty_megabytes, [b"C:\\middle.dll", b"C:\\end.dll"]),
            "NUL bytes":
                (b"Path C:\\a.dll\x00tail\r\nPath \x00\r\n\x00\x00 x\r\nPath C:\\b.dll\r\n",
                 [b"C:\\a.dll", b"", b"x", b"C:\\b.dll"]),
            "lines of 100,000 bytes":
                (b"# " + long_line + b"\r\nAssembly " + long_line + b"\r\nPath C:\\" + long_line +
                 b"\r\nPath C:\\short.dll\r\n", [b"C:\\short.dll"]),
            "empty: an empty script still runs": (b"", []),
            "only a byte-order mark": (b"\xef\xbb\xbf", []),
            "a directory": (make_directory, NOTHING),
            # Reading it whole ends in bad_alloc in a 32-bit process: the run ends, nothing is
            # written, and the list file must not stay open in the installer.
            "too large for memory": (make_sparse(1536 * 1024 * 1024), NOTHING),
        }

    def test_bad_list_files(self):
        self.install_library()
        for what, (content, expected) in self.cases().items():
            with self.subTest(what):
                self.log.unlink(missing_ok=True)
                listed = self.lib / "assemblies.txt"
                if listed.is_dir():
                    listed.rmdir()
                if callable(content):
                    listed.unlink(missing_ok=True)
                    content(listed)
                else:
                    self.write_list(content)
                before = os.stat(self.lib).st_mtime_ns
                one = self.run_host([windows_path(self.lib)], extra_args=["--handles"])
                more = self.run_host([windows_path(self.lib)], calls=2,
                                     extra_args=["--handles"])
                self.assertEqual(self.handles_after(one), self.handles_after(more))
                entries = self.ngen_entries()
                if expected is NOTHING:
                    self.assertEqual(entries, [])
                    self.assertEqual(os.stat(self.lib).st_mtime_ns, before)
                elif callable(expected):
                    self.assertEqual(len(entries) % 3, 0)
                    expected(entries[:len(entries) // 3])
                    self.assertEqual(entries, entries[:len(entries) // 3] * 3)
                else:
                    self.assertEqual(entries, expected * 3)
                    # A script was made and removed each time, even one without lines.
                    self.assertNotEqual(os.stat(self.lib).st_mtime_ns, before)
                self.assertNoScriptLeft()

    @staticmethod
    def handles_after(output):
        """The host's open handles once its calls are over."""
        return [line.split()[2] for line in output.splitlines() if line.startswith("handles ")]


class BadListFilesX64(BadListFiles):
    """Rows of the same table for the x64 DLL: many entries from binary lines, NUL bytes, lines
    longer than any buffer, and no list to read. The reader is the same pure function in both
    builds (its unit table and fuzz target run it); a 64-bit process reads the 1.5 GB file whole,
    which shows no fault and costs that much memory."""

    TARGET = X64
    KEPT = ("binary bytes around the entries", "NUL bytes", "lines of 100,000 bytes", "a directory")

    def cases(self):
        return {what: case for what, case in super().cases().items() if what in self.KEPT}


if __name__ == "__main__":
    unittest.main()
