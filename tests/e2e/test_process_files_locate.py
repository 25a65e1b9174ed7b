"""ProcessFiles' walk of the caller's trees and its resolution of names, on real trees under Wine:
through the call, and the walk alone through the locate driver."""

import os
import subprocess
import unittest

from harness import PREFIX, PROGRAMS, WineTest, windows_bytes, windows_path, wine_environment


def touch(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"")


class Locate(WineTest):
    def setUp(self):
        super().setUp()
        self.install_library()

    def locate(self, roots, names, lang=None, encoding="cp1252"):
        """The walk and the resolution alone, through the Windows-built driver: the search
        directories, then the resolved paths, as bytes."""
        roots_file = self.root / "driver-roots.txt"
        roots_file.write_bytes(b"".join(r.encode(encoding) + b"\n" for r in roots))
        result = subprocess.run(
            ["wine", str(PROGRAMS / "locate_driver.exe"), windows_path(roots_file)] + names,
            env=wine_environment(lang=lang), capture_output=True, timeout=600, check=True)
        lines = result.stdout.replace(b"\r\n", b"\n").split(b"\n")
        split = lines.index(b"--")
        return lines[:split], [line for line in lines[split + 1:] if line]

    def test_the_run_example_queues_the_found_name_then_the_explicit_path(self):
        touch(self.lib / "bin" / "Core.dll")
        self.write_list(b"Assembly Core.dll\r\nPath D:\\Shared\\Util.dll\r\n")
        self.run_host([windows_path(self.lib) + "\\"])
        self.assertEqual(self.ngen_entries(),
                         [windows_bytes(self.lib) + b"\\bin/Core.dll", b"D:\\Shared\\Util.dll"])
        self.assertNoScriptLeft()

    def test_roots_in_order_decide_which_copy_wins_and_missing_ones_are_passed_over(self):
        first, second = self.root / "first", self.root / "second"
        touch(first / "deep" / "A.dll")
        touch(second / "A.dll")
        touch(second / "B.dll")
        touch(first / "B.dll" / "not-a-file")  # a directory of that name is no hit
        self.write_list(b"Assembly A.dll\r\nAssembly Missing.dll\r\nAssembly B.dll\r\n")
        self.run_host(["Q:\\nowhere", windows_path(first), windows_path(second)])
        self.assertEqual(self.ngen_entries(), [windows_bytes(first) + b"\\deep/A.dll",
                                               windows_bytes(second) + b"/B.dll"])

    def test_directory_links_that_loop_back_end_at_once(self):
        tree = self.root / "tree"
        touch(tree / "a" / "A.dll")
        touch(tree / "b" / "B.dll")
        touch(tree / "d" / "D.dll")
        (tree / "c").mkdir()
        os.symlink("..", tree / "a" / "up")      # back to the root
        os.symlink("../a", tree / "b" / "to-a")  # elsewhere: followed
        os.symlink("../d", tree / "c" / "x")     # a loop through two links: c/x -> d, d/y -> c
        os.symlink("../c", tree / "d" / "y")
        self.write_list(b"Assembly A.dll\r\nAssembly B.dll\r\nAssembly D.dll\r\n")
        self.run_host([windows_path(tree)])
        t = windows_bytes(tree)
        directories, resolved = self.locate([windows_path(tree)], ["A.dll", "B.dll", "D.dll"])
        self.assertEqual(self.ngen_entries(), resolved)
        # D.dll is reached first through d or through c/x, as the listing orders c and d.
        self.assertEqual(resolved[:2], [t + b"\\a/A.dll", t + b"\\b/B.dll"])
        self.assertIn(resolved[2], [t + b"\\d/D.dll", t + b"\\c\\x/D.dll"])
        # Each real directory appears once for each way in, until a link leads back onto its path.
        self.assertEqual(sorted(d[len(t):] for d in directories), sorted([
            b"", b"\\a", b"\\a\\up", b"\\b", b"\\b\\to-a", b"\\b\\to-a\\up",
            b"\\c", b"\\c\\x", b"\\c\\x\\y", b"\\d", b"\\d\\y", b"\\d\\y\\x"]))

    def test_double_byte_directory_names_under_code_page_932(self):
        # Each of these names ends in a character whose second byte is 0x5C.
        tree = self.root / "製品ソ"
        touch(tree / "表" / "能" / "ソフト.dll")
        touch(tree / "Core.dll")
        self.write_list("Assembly ソフト.dll\r\nAssembly Core.dll\r\n".encode("cp932"))
        product = windows_path(tree)
        self.run_host([product + "\\表\\", product], lang="ja_JP.UTF-8", roots_encoding="cp932")
        p = windows_bytes(tree, "cp932")
        self.assertEqual(self.ngen_entries(),
                         [p + "\\表\\能/ソフト.dll".encode("cp932"), p + b"/Core.dll"])

    def test_a_tree_deeper_than_the_path_limit_is_listed_as_far_as_it_goes(self):
        base = len(windows_path(self.root))
        deep = self.root
        while base + len(str(deep)) - len(str(self.root)) < 300:
            deep = deep / "level-directory"
        touch(deep / "Deep.dll")
        # The deepest directory whose candidate still fits in 259 bytes holds Shallow.dll.
        fits = self.root
        while len(windows_path(fits / "level-directory")) + len("/Shallow.dll") < 260:
            fits = fits / "level-directory"
        touch(fits / "Shallow.dll")
        self.write_list(b"Assembly Shallow.dll\r\nAssembly Deep.dll\r\n")
        self.run_host([windows_path(self.root)])
        self.assertEqual(self.ngen_entries(), [windows_bytes(fits) + b"/Shallow.dll"])


class CurrentDrive(WineTest):
    """Roots that name the current drive walk all of it: here a small drive M: of the test's own,
    never Z:, which is the whole Linux file system."""

    def setUp(self):
        super().setUp()
        self.install_library()
        self.drive = self.root / "drive-m"
        touch(self.drive / "A.dll")
        touch(self.drive / "sub" / "B.dll")
        self.link = PREFIX / "dosdevices" / "m:"
        if self.link.is_symlink():
            self.link.unlink()
        os.symlink(self.drive, self.link)
        self.addCleanup(self.link.unlink)

    def test_roots_of_the_current_drive(self):
        self.write_list(b"Assembly A.dll\r\nAssembly B.dll\r\n")
        # Wine reads a leading "/" as a Unix path, so the candidate "/A.dll" of an empty root
        # names Z:\A.dll here, where Windows means the current drive's root; only names below
        # the root can show the walk of the current drive.
        for root, expected in [("", [b"\\sub/B.dll"]), ("\\", [b"\\sub/B.dll"]),
                               ("M:\\", [b"M:/A.dll", b"M:\\sub/B.dll"]),
                               ("M:", [b"M:/A.dll", b"M:\\sub/B.dll"])]:
            with self.subTest(root=root):
                self.log.unlink(missing_ok=True)
                self.run_host([root], cd="M:\\")
                self.assertEqual(self.ngen_entries(), expected)


if __name__ == "__main__":
    unittest.main()
