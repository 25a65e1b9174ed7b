"""The installer exports on names as the file system has them (the trees of name_trees.py): they
run in UTF-8 from their argument line to ngen, so ngen gets each found file as the disk names it,
and a root with no ANSI form reaches ngen exactly."""

import unittest

from harness import windows_path
from name_trees import CODE_PAGES, ROWS, NamesTest, touch
from native_harness import ngen_path, require_exports

setUpModule = require_exports


class Names(NamesTest):
    def test_the_installer_exports_hand_ngen_the_names_on_disk(self):
        self.plant_ngen("win32", 32)
        for code_page, (lang, _) in CODE_PAGES.items():
            for row, (_, names, found) in ROWS.items():
                with self.subTest(code_page=code_page, row=row):
                    base = self.root / code_page / row.replace(" ", "-")
                    prod, names = self.build(row, base)
                    listing = base / "assemblies.txt"
                    listing.write_bytes(b"".join(b"Assembly " + n.encode() + b"\r\n"
                                                 for n in names))
                    self.runs_log.unlink(missing_ok=True)
                    result = self.call(f'--list "{windows_path(listing)}" '
                                       f'"{windows_path(prod)}\\"', lang=lang)
                    self.assertEqual(result, 0)
                    runs = self.ngen_runs()
                    self.assertEqual(len(runs), len(names), runs)
                    for _, arguments in runs:
                        self.assertTrue(arguments[1].startswith(windows_path(prod) + "\\"))
                    if found:
                        self.assertEqual(runs, [(ngen_path(32), [
                            "install", windows_path(prod / found[n]), "/queue", "/silent"])
                            for n in names])

    def test_a_root_with_no_ansi_form_reaches_ngen_exactly(self):
        self.plant_ngen("win32", 32)
        product = self.root / "李" / "Čast Product"
        touch(product / "bin" / "Ωmega.dll")
        listing = product / "assemblies.txt"
        listing.write_bytes("\ufeffAssembly Ωmega.dll\r\n".encode("utf-8"))
        log = product / "native-images.log"
        result = self.call(f'--list "{windows_path(listing)}" --log "{windows_path(log)}" '
                           f'"{windows_path(product)}\\"', lang="en_US.UTF-8")
        self.assertEqual(result, 0, self.report(log) if log.exists() else "no log")
        self.assertEqual(self.ngen_runs(), [(ngen_path(32), [
            "install", windows_path(product / "bin" / "Ωmega.dll"), "/queue", "/silent"])])
        self.assertIn(f"found as {windows_path(product / 'bin' / 'Ωmega.dll')}",
                      "\n".join(self.report(log)))


if __name__ == "__main__":
    unittest.main()
