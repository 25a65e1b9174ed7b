"""Names as the file system has them. An ANSI listing hands back a best-fit stand-in for a name
with no form in the code page: under 1252 the fullwidth "．．＼ext" lists as "..\\ext" and "Čast" as
"Cast", and a walk that joined those left its root, listed one directory again at every level, or
grew without end. The walk lists in UTF-16 and joins a name only in its exact form in the run's
encoding, else by its 8.3 name; the installer exports run in UTF-8 from their argument line to
ngen. Each row runs under code page 1252 and under 932, where the fullwidth forms are text."""

import subprocess
import unittest

import assemblies
from harness import PROGRAMS, windows_path
from native_harness import NativeImagesTest, ngen_path, require_exports

setUpModule = require_exports

CODE_PAGES = {"1252": ("en_US.UTF-8", "cp1252"), "932": ("ja_JP.UTF-8", "cp932")}
# Wine gives a locale with no ANSI code page of its own UTF-8 as its ANSI and OEM code pages, as
# Windows 10 1903 and later do where "Use Unicode UTF-8 for worldwide language support" is on.
UTF8_SYSTEM = "hi_IN.UTF-8"
FULLWIDTH_UP = "．．＼"  # U+FF0E U+FF0E U+FF3C, which best-fit to "..\"
FULLWIDTH_HERE = "．＼"   # U+FF0E U+FF3C, which best-fit to ".\"


def touch(path):
    """A real assembly there, which the installer exports hand on only once they read it."""
    assemblies.copy("anycpu", path)


# Each row: the tree below the root "prod" (with "ext\C.dll" beside it, where a walk that left its
# root would go), the list's names, and which listed file each name must be found as.
ROWS = {
    "fullwidth dots and reverse solidus": (
        [f"{FULLWIDTH_UP}ext/C.dll"], ["C.dll"], {"C.dll": f"{FULLWIDTH_UP}ext/C.dll"}),
    "the same name below itself": (
        [f"d/{FULLWIDTH_UP}d/D.dll"], ["D.dll"], {"D.dll": f"d/{FULLWIDTH_UP}d/D.dll"}),
    # Best-fit, every level listed d again twice over: the walk grew exponentially.
    "two such names at every level": (
        [f"d/{a}d/{b}d/{c}d/E.dll" for a in (FULLWIDTH_UP, FULLWIDTH_UP + FULLWIDTH_HERE)
         for b in (FULLWIDTH_UP, FULLWIDTH_UP + FULLWIDTH_HERE)
         for c in (FULLWIDTH_UP, FULLWIDTH_UP + FULLWIDTH_HERE)],
        ["E.dll"], None),
    "a letter with no form in the code page": (
        ["Čast/B.dll"], ["B.dll"], {"B.dll": "Čast/B.dll"}),
}


class Names(NativeImagesTest):
    ARCHES_USED = ("win32",)

    def setUp(self):
        super().setUp()
        self.install_library()

    def build(self, row, base):
        files, names, _ = ROWS[row]
        prod = base / "prod"
        for name in files:
            touch(prod / name)
        touch(base / "ext" / "C.dll")  # outside the root
        touch(base / "d" / "D.dll")
        return prod, names

    def listed_names(self, directory, lang):
        """Each item of a directory as this code page's listing names it: its exact ANSI form,
        else its 8.3 name (the platform layer's own listing, through the probe)."""
        pattern = self.root / "pattern.txt"
        pattern.write_bytes(windows_path(directory).encode("utf-8") + b"\\*\n")
        result = subprocess.run(["wine", str(PROGRAMS / "platform_probe.exe"), "names8",
                                 windows_path(pattern)], env=self.environment("win32", lang),
                                capture_output=True, timeout=600, check=True)
        answer = {}
        for line in result.stdout.decode("utf-8").splitlines():
            name, short, _ = line[2:].split("|")
            answer[name] = short
        return answer

    def ansi_form(self, prod, relative, lang, encoding):
        """A path below prod as ProcessFiles names it: each directory by its exact form in the
        code page, else by its 8.3 name."""
        path = windows_path(prod).encode(encoding)
        directory = prod
        parts = relative.split("/")
        for part in parts[:-1]:
            try:
                path += b"\\" + part.encode(encoding)
            except UnicodeEncodeError:
                short = self.listed_names(directory, lang)[part]
                self.assertTrue(short, f"Wine gave {part} no 8.3 name")
                path += b"\\" + short.encode(encoding)
            directory = directory / part
        return path + b"/" + parts[-1].encode(encoding)

    def test_process_files_names_only_what_is_below_its_roots(self):
        for code_page, (lang, encoding) in CODE_PAGES.items():
            for row, (_, _, found) in ROWS.items():
                with self.subTest(code_page=code_page, row=row):
                    base = self.root / code_page / row.replace(" ", "-")
                    prod, names = self.build(row, base)
                    self.log = base / "ngen.log"
                    self.write_list(b"".join(b"Assembly " + n.encode() + b"\r\n" for n in names))
                    # A walk that never ends fails here, on the guard's timeout.
                    self.run_host([windows_path(prod).encode(encoding) + b"\\"], lang=lang,
                                  timeout=300)
                    queued = self.ngen_entries()
                    self.assertEqual(len(queued), len(names), queued)
                    for entry in queued:
                        self.assertTrue(entry.startswith(windows_path(prod).encode(encoding)))
                        self.assertNotIn(b"\\..\\", entry)
                        self.assertNotIn(b"\\.\\", entry)
                    if found:
                        self.assertEqual(queued, [self.ansi_form(prod, found[n], lang, encoding)
                                                  for n in names])

    def test_process_files_finds_its_own_folder_and_no_look_alike(self):
        # The library's folder is asked for in UTF-16: its ANSI name would be a best-fit stand-in,
        # "．．" for "..", "Ｄｅｍｏ" for "Demo", another folder whose list would be read and whose
        # tovrik.bat deleted.
        rows = {"fullwidth full stops": "x/．．", "fullwidth letters": "Ｄｅｍｏ",
                "a letter outside the code page": "李"}
        for code_page, (lang, encoding) in CODE_PAGES.items():
            for row, folder in rows.items():
                with self.subTest(code_page=code_page, row=row):
                    base = self.root / "own" / code_page / row.replace(" ", "-") / "bf"
                    own = base / folder
                    for other in (base, base / "Demo"):
                        other.mkdir(parents=True, exist_ok=True)
                        self.write_list(b"Path C:\\other.dll\r\n", other)
                        (other / "tovrik.bat").write_bytes(b"kept\r\n")
                    self.install_library(own)
                    self.write_list(b"Path C:\\own.dll\r\n", own)
                    self.log = base / "ngen.log"
                    self.run_host([], dll=own / "TOVRIK.DLL", lang=lang)
                    self.assertEqual(self.ngen_entries(), [b"C:\\own.dll"])
                    for other in (base, base / "Demo"):
                        self.assertEqual((other / "tovrik.bat").read_bytes(), b"kept\r\n")
                    self.assertNoScriptLeft(own)

    def test_process_files_under_a_utf8_system_code_page(self):
        # Where the ANSI code page is 65001, every name has its exact form, which the conversion
        # must ask for by UTF-8's rules.
        product = self.root / "李" / "Čast"
        self.install_library(product)
        touch(product / "bin" / "Ωmega.dll")
        self.write_list("Assembly Ωmega.dll\r\n".encode("utf-8"), product)
        self.run_host([windows_path(product).encode("utf-8")], dll=product / "TOVRIK.DLL",
                      lang=UTF8_SYSTEM)
        self.assertEqual(self.ngen_entries(), [
            windows_path(product / "bin").encode("utf-8") + "/Ωmega.dll".encode("utf-8")])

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
