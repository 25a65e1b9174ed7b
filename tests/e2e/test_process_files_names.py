"""ProcessFiles on names as the file system has them (the trees of name_trees.py). The walk lists
in UTF-16 and joins a name only in its exact form in the run's ANSI code page, else by its 8.3
name: nothing outside the roots is ever queued and every walk ends. The library finds its own
folder in UTF-16 too, and a UTF-8 system code page gives every name its exact form."""

import subprocess
import unittest

from harness import PROGRAMS, windows_path
from name_trees import CODE_PAGES, ROWS, NamesTest, touch

# Wine gives a locale with no ANSI code page of its own UTF-8 as its ANSI and OEM code pages, as
# Windows 10 1903 and later do where "Use Unicode UTF-8 for worldwide language support" is on.
UTF8_SYSTEM = "hi_IN.UTF-8"


class Names(NamesTest):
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


if __name__ == "__main__":
    unittest.main()
