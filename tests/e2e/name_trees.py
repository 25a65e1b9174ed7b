"""Trees of names as the file system has them, which the names suites of ProcessFiles and of the
installer exports both walk. An ANSI listing hands back a best-fit stand-in for a name with no
form in the code page: under 1252 the fullwidth "．．＼ext" lists as "..\\ext" and "Čast" as
"Cast", and a walk that joined those left its root, listed one directory again at every level, or
grew without end. Each row runs under code page 1252 and under 932, where the fullwidth forms are
text."""

import assemblies
from native_harness import NativeImagesTest

CODE_PAGES = {"1252": ("en_US.UTF-8", "cp1252"), "932": ("ja_JP.UTF-8", "cp932")}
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


class NamesTest(NativeImagesTest):
    """The library in lib/, and a row's tree built on demand."""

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
