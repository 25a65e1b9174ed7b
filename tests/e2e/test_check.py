"""tovrik-check under Wine: its report on real trees, and in the same test the DLL's own run on
the same tree, whose script the stand-in ngen's log shows."""

import json
import os
import subprocess
import unittest
from pathlib import Path

from harness import (BUILD, PROGRAMS, WineTest, bad_requests, windows_bytes, windows_path,
                     wine_environment)

CHECK = BUILD / "tovrik-check.exe"
# The sample product as tools/demo makes it, its assemblies built from source.
MAKE_SAMPLE = Path(__file__).resolve().parents[2] / "tools" / "sample-product"
STAND_IN_NGEN = windows_path(PROGRAMS / "ngen" / "ngen.exe")


def quoted(text: bytes) -> bytes:
    """A word as a user types it at the prompt: in double quotes, nothing escaped."""
    return b'"' + text + b'"'


class CheckTest(WineTest):
    def run_check(self, *words: bytes, cwd=None, env=None, lang=None):
        """Runs tovrik-check with exactly this command line, the words joined by spaces, and
        returns (exit code, stdout, stderr) as bytes."""
        command = self.root / "command.txt"
        command.write_bytes(quoted(windows_bytes(CHECK)) + b"".join(b" " + w for w in words))
        args = ["wine", str(PROGRAMS / "runline.exe"), windows_path(command)]
        if cwd is not None:
            args.append(windows_path(cwd))
        result = subprocess.run(args, env=wine_environment(self.log, lang, env),
                                capture_output=True, timeout=600)
        return result.returncode, result.stdout, result.stderr

    def check_json(self, *words: bytes, expect_code=None, **kwargs) -> dict:
        code, out, err = self.run_check(b"--json", *words, **kwargs)
        report = json.loads(out.decode("utf-8"))
        self.assertEqual(code, report["exitCode"], err)
        if expect_code is not None:
            self.assertEqual(code, expect_code, out + err)
        return report

    @staticmethod
    def entries(report) -> dict:
        return {e["line"]: e for e in report["entries"]}

    @staticmethod
    def queued_as_ngen_gets_them(report, encoding="cp1252"):
        """What the report says ngen will be asked, in script order: found paths, then explicit
        paths as cmd expands them."""
        def arrives(e):
            if e["kind"] == "assembly":
                return e["writtenAs"] or e["path"]
            return e["expandsTo"] or e["path"]
        queued = [e for e in report["entries"] if e["outcome"] == "queued"]
        return [arrives(e).encode(encoding, "surrogateescape")
                for kind in ("assembly", "explicit") for e in queued if e["kind"] == kind]

    def run_dll(self, directory, roots, **kwargs):
        """The DLL's own run, beside the same list: what ngen was asked."""
        self.log.unlink(missing_ok=True)
        self.install_library(directory)
        self.run_host(roots, dll=Path(directory) / "TOVRIK.DLL", **kwargs)
        self.assertNoScriptLeft(directory)
        return self.ngen_entries()


class SampleProduct(CheckTest):
    def test_the_sample_product_reports_what_the_dll_then_queues(self):
        product = self.root / "Demo Product"
        subprocess.run([str(MAKE_SAMPLE), str(product)], check=True, capture_output=True)
        env = {"DEMO_SHARED": r"C:\Program Files\Demo Shared"}
        root = windows_path(product) + "\\"
        report = self.check_json(quoted(root.encode()), cwd=product, env=env, expect_code=1)

        lines = self.entries(report)
        self.assertEqual(report["listFile"], windows_path(product / "assemblies.txt"))
        self.assertEqual(report["roots"], [root])
        self.assertEqual([lines[n]["kind"] for n in sorted(lines)],
                         ["comment", "assembly", "assembly", "assembly", "assembly", "comment",
                          "assembly", "comment", "assembly", "comment", "explicit"])
        bin_ = windows_path(product / "bin")
        found = {n: lines[n]["path"] for n in (2, 3, 4, 5, 9)}
        self.assertEqual(found, {2: bin_ + "/Demo.exe", 3: bin_ + "/Demo.Core.dll",
                                 4: bin_ + "/Demo.Ui.dll",
                                 5: windows_path(product / "bin" / "plugins") + "/Demo.Reports.dll",
                                 9: bin_ + "/Demo.Native.dll"})
        # Each kind is told, for information: the script queues every one all the same.
        self.assertEqual({n: lines[n]["image"] for n in found}, {
            2: "AnyCPU, 32-bit preferred, runtime v4.0.30319", 3: "AnyCPU, runtime v4.0.30319",
            4: "x86 only, runtime v4.0.30319", 5: "x64 only, runtime v4.0.30319",
            9: "not a .NET assembly: no CLI header"})
        self.assertEqual(lines[7]["outcome"], "not found")
        self.assertEqual(lines[7]["directoriesSearched"], 4)
        self.assertEqual(lines[11]["expandsTo"], r"C:\Program Files\Demo Shared\Demo.Shared.dll")
        self.assertEqual([w["code"] for w in lines[11]["warnings"]], ["missing-path"])
        self.assertIsNone(lines[11]["image"])
        self.assertEqual(report["summary"], {"queued": 6, "notFound": 1, "leftOut": 0,
                                             "directoriesWalked": 4, "linkCyclesCut": 0,
                                             "warnings": 1})
        self.assertEqual(report["context"], {"ansiCodePage": 1252, "oemCodePage": 437,
                                             "currentDirectory": windows_path(product),
                                             "ngen": STAND_IN_NGEN})
        script = report["script"]
        self.assertEqual(script["path"], windows_path(product / "tovrik.bat"))
        self.assertEqual(script["interpreter"], r"C:\windows\system32\cmd.exe")
        self.assertEqual(script["commandLine"],
                         'cmd.exe /D /Q /V:OFF /S /C ""' + script["path"] + '""')
        self.assertEqual(script["text"], "".join(
            f'ngen install "{p}" /queue /silent\r\n'
            for p in [*found.values(), r"%DEMO_SHARED%\Demo.Shared.dll"]))
        self.assertFalse((product / "tovrik.bat").exists())
        self.assertFalse(self.log.exists())

        self.assertEqual(self.run_dll(product, [root], cd=windows_path(product), env=env),
                         self.queued_as_ngen_gets_them(report))

        code, text, _ = self.run_check(quoted(root.encode()), cwd=product, env=env)
        self.assertEqual(code, 1)
        text = text.decode("cp1252")
        for line in ("line 7: Assembly \"Demo.Legacy.dll\" (assembly)\r\n"
                     "    not found in any of 4 directories\r\n",
                     f"line 4: Assembly \"Demo.Ui.dll\" (assembly)\r\n"
                     f"    queued: {bin_}/Demo.Ui.dll\r\n"
                     f"    image: x86 only, runtime v4.0.30319\r\n",
                     "summary: 6 queued, 1 not found, 0 left out, 4 directories walked, "
                     "0 link cycles cut, 1 warning\r\n",
                     f"ngen {STAND_IN_NGEN}\r\n"):
            self.assertIn(line, text)


# Each row: a tree (files, directories and links below it), a list file, the environment, and
# what the report must say: per line the outcome and the warnings' codes; the run's own warnings;
# the exit code. The DLL then runs on the same tree, and ngen must receive what the report queues.
TREES = {
    "a name in two directories": dict(
        files=["bin/A.dll", "other/A.dll"],
        list=b"Assembly A.dll\r\n",
        lines={1: ("queued", ["copies"])}, code=0),
    "keywords close to Assembly": dict(
        files=[],
        list=b"Asembly B.dll\r\nAssembyl B.dll\r\nAssemblies B.dll\r\n",
        lines={1: ("queued", ["misspelt-keyword", "not-full-path", "missing-path"]),
               2: ("queued", ["misspelt-keyword", "not-full-path", "missing-path", "duplicate"]),
               3: ("queued", ["not-full-path", "missing-path", "duplicate"])}, code=1),
    "white space around values": dict(
        files=["B.dll"],
        list=b"Assembly  B.dll\r\nPath C:\\x.dll\t\r\n",
        lines={1: ("not found", ["spaces"]), 2: ("left out", ["spaces"])}, code=1),
    "a keyword alone on its CR LF line": dict(
        files=["B.dll"],
        list=b"Assembly\r\nB.dll\r\n",
        lines={1: ("not found", ["empty-value"]),
               2: ("queued", ["empty-value", "not-full-path", "missing-path"])},
        code=1),
    "a keyword alone on its LF line": dict(
        files=["B.dll"],
        list=b"Assembly\nB.dll\n",
        lines={1: ("queued", ["next-line-value"])}, code=0),
    "explicit paths that are no file": dict(
        files=["shared/S.dll"],
        list=b"Path %SHARED%\\S.dll\r\nPath %SHARED%\\Gone.dll\r\nPath %SHARED%\r\n"
             b"Path %NOPE%\\S.dll\r\n",
        env=lambda tree: {"SHARED": windows_path(tree / "shared")},
        lines={1: ("queued", []), 2: ("queued", ["missing-path"]), 3: ("queued", ["missing-path"]),
               4: ("queued", ["unset-variable", "not-full-path", "missing-path"])}, code=1),
    "duplicates": dict(
        files=["B.dll"],
        list=b"Assembly B.dll\r\nassembly b.dll\r\nAssembly Gone.dll\r\nAssembly Gone.dll\r\n",
        lines={1: ("queued", []), 2: ("queued", ["duplicate"]), 3: ("not found", []),
               4: ("not found", ["duplicate"])}, code=1),
    "no ngen anywhere": dict(
        files=["B.dll"],
        list=b"Assembly B.dll\r\n",
        env=lambda tree: {"WINEPATH": ""},
        lines={1: ("queued", [])}, run_warnings=["no-ngen"], code=0),
    "entries left out of the script": dict(
        files=["Caf\u00e9/C.dll"],
        list=b"Assembly C.dll\r\nPath C:\\x\".dll\r\nPath C:\\x\x01.dll\r\nPath C:\\" +
             b"x" * 8200 + b"\r\n",
        lines={1: ("queued", []), 2: ("left out", []), 3: ("left out", []), 4: ("left out", [])},
        code=1),
    # U+20AC is 0x80 in code page 1252 and has no form in 437: the script holds the short path
    # that Wine makes up for a name with no 8.3 form of its own.
    "a path with no form in the console code page": dict(
        files=["\u20ac/E.dll"],
        list=b"Assembly E.dll\r\n",
        lines={1: ("queued", [])}, short_paths=1, code=0),
    "a UTF-8 list with a name that has no ANSI form": dict(
        files=["\u4e00.dll", "Caf\u00e9.dll"],
        list="\ufeffAssembly \u4e00.dll\r\nAssembly Caf\u00e9.dll\r\n".encode("utf-8"),
        lines={1: ("left out", []), 2: ("queued", [])}, code=1),
    "a link back to an ancestor": dict(
        files=["bin/B.dll"], links={"bin/up": ".."},
        list=b"Assembly B.dll\r\n",
        lines={1: ("queued", [])}, cycles=1, code=0),
}


class Warnings(CheckTest):
    def test_each_warning_on_a_tree_of_its_own_matches_the_dlls_run(self):
        for what, row in TREES.items():
            with self.subTest(what):
                tree = self.root / what.replace(" ", "-")
                tree.mkdir()
                for name in row["files"]:
                    (tree / name).parent.mkdir(parents=True, exist_ok=True)
                    (tree / name).write_bytes(b"")
                for link, target in row.get("links", {}).items():
                    os.symlink(target, tree / link)
                (tree / "assemblies.txt").write_bytes(row["list"])
                env = row["env"](tree) if "env" in row else None
                root = windows_path(tree)
                report = self.check_json(quoted(root.encode()), cwd=tree, env=env)

                said = {n: (e["outcome"], [w["code"] for w in e["warnings"]])
                        for n, e in self.entries(report).items()}
                self.assertEqual(said, row["lines"])
                self.assertEqual([w["code"] for w in report["warnings"]],
                                 row.get("run_warnings", []))
                self.assertEqual(report["exitCode"], row["code"])
                self.assertEqual(report["summary"]["linkCyclesCut"], row.get("cycles", 0))
                for entry in report["entries"]:
                    self.assertEqual(entry["reason"] is None, entry["outcome"] != "left out")
                self.assertEqual(sum(e["writtenAs"] is not None for e in report["entries"]),
                                 row.get("short_paths", 0))
                # Where the report finds no ngen, the DLL's script reaches none either.
                queued = [] if "run_warnings" in row else self.queued_as_ngen_gets_them(report)
                self.assertEqual(self.run_dll(tree, [root], cd=root, env=env), queued)

    def test_the_copies_that_lost_are_where_the_dll_did_not_look(self):
        tree = self.root / "tree"
        for name in ("a/Core.dll", "b/Core.dll", "c/Core.dll"):
            (tree / name).parent.mkdir(parents=True)
            (tree / name).write_bytes(b"")
        (tree / "assemblies.txt").write_bytes(b"Assembly Core.dll\r\n")
        report = self.check_json(quoted(windows_path(tree).encode()), cwd=tree, expect_code=0)
        core = self.entries(report)[1]
        self.assertEqual(sorted([core["path"], *core["otherCopies"]]),
                         [windows_path(tree / d) + "/Core.dll" for d in "abc"])
        self.assertEqual(self.run_dll(tree, [windows_path(tree)]), [core["path"].encode()])


class CommandLine(CheckTest):
    def setUp(self):
        super().setUp()
        self.tree = self.root / "Demo & Co"
        (self.tree / "bin").mkdir(parents=True)
        (self.tree / "bin" / "Core.dll").write_bytes(b"")
        (self.tree / "assemblies.txt").write_bytes(b"Assembly Core.dll\r\n")
        self.listed = quoted(windows_bytes(self.tree / "assemblies.txt"))

    def test_a_root_ends_as_typed_however_it_is_quoted(self):
        root = windows_bytes(self.tree) + b"\\"
        expected = self.run_dll(self.tree, [root.decode()])
        self.assertEqual(expected, [windows_bytes(self.tree / "bin") + b"/Core.dll"])
        for what, word in {"typed at the prompt": quoted(root),
                           "quoted by the C runtime's rules": quoted(root + b"\\")}.items():
            with self.subTest(what):
                report = self.check_json(b"--list", self.listed, word, expect_code=0)
                self.assertEqual(report["roots"], [root.decode()])
                self.assertEqual(self.queued_as_ngen_gets_them(report), expected)
        # Through the wine command, which quotes by those rules itself.
        result = subprocess.run(["wine", str(CHECK), "--json", "--list",
                                 windows_path(self.tree / "assemblies.txt"), root.decode()],
                                env=wine_environment(), capture_output=True, timeout=600)
        self.assertEqual(json.loads(result.stdout)["roots"], [root.decode()])

    def test_exit_codes_and_messages(self):
        code, out, err = self.run_check(b"--list", self.listed, quoted(windows_bytes(self.tree)))
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"result: 0, every entry would be queued as meant\r\n", out)
        for words, message in [
                ((b"--jsno",), b"tovrik-check: unknown option --jsno (see --help)\r\n"),
                ((b"--list",), b"tovrik-check: --list needs the list file's path (see --help)\r\n"),
                ((b"--list", b"Q:\\none.txt"), b"tovrik-check: cannot read the list file "
                                               b"Q:\\none.txt\r\n")]:
            with self.subTest(words):
                self.assertEqual(self.run_check(*words), (2, b"", message))
        empty = self.root / "empty"
        empty.mkdir()
        code, out, err = self.run_check(cwd=empty)
        self.assertEqual((code, out), (2, b""))
        self.assertEqual(err, b"tovrik-check: cannot read the list file " +
                         windows_bytes(empty / "assemblies.txt") + b"\r\n")
        code, out, err = self.run_check(b"--help")
        self.assertEqual((code, err), (0, b""))
        for topic in (b"--list FILE", b"--json", b"--run", b"Exit code: 0", b'"C:\\Demo\\"'):
            self.assertIn(topic, out)

    def test_every_bad_request_is_bad_usage_said_as_the_exports_say_it(self):
        # The exports' table, with the --log that puts tovrik-check in their run; a line the ANSI
        # command line cannot carry (a lone surrogate) only the unit table gives it.
        log = self.root / "report.log"
        for what, (line, why) in bad_requests(self.tree / "assemblies.txt", self.tree).items():
            if not line.isascii():
                continue
            with self.subTest(what):
                code, out, err = self.run_check(f'--log "{windows_path(log)}" {line}'.encode())
                self.assertEqual((code, out), (2, b""))
                self.assertEqual(err, f"tovrik-check: {why} (see --help)\r\n".encode())
                self.assertFalse(log.exists())

    def test_run_does_what_the_dll_does_beside_the_list_file(self):
        report = self.check_json(b"--run", b"--list", self.listed,
                                 quoted(windows_bytes(self.tree)), expect_code=0)
        self.assertEqual(self.ngen_entries(), self.queued_as_ngen_gets_them(report))
        self.assertEqual(self.ngen_entries(), [windows_bytes(self.tree / "bin") + b"/Core.dll"])
        self.assertNoScriptLeft(self.tree)


class CodePages(CheckTest):
    def test_names_convert_to_utf8_and_bytes_that_do_not_are_escapes(self):
        tree = self.root / "tree"
        (tree / "Café").mkdir(parents=True)
        (tree / "Café" / "Résumé.dll").write_bytes(b"")
        (tree / "assemblies.txt").write_bytes(
            b"Assembly R\xe9sum\xe9.dll\r\nPath C:\\Caf\xe9\\x.dll\r\n")
        report = self.check_json(quoted(windows_bytes(tree)), cwd=tree)
        lines = self.entries(report)
        self.assertEqual(lines[1]["value"], "Résumé.dll")
        self.assertEqual(lines[1]["path"], windows_path(tree / "Café") + "/Résumé.dll")
        # The script is in code page 437, where é is 0x82: it reads back as é all the same.
        self.assertIn('"' + windows_path(tree / "Café") + '/Résumé.dll"', report["script"]["text"])
        self.assertEqual(self.run_dll(tree, [windows_path(tree)]),
                         self.queued_as_ngen_gets_them(report))

    def test_under_code_page_932(self):
        tree = self.root / "製品ソ"
        (tree / "表").mkdir(parents=True)
        (tree / "表" / "ソフト.dll").write_bytes(b"")
        # 0x81 0x20 is no character in code page 932: the lead byte alone becomes the escape, and
        # the entry gets no line, since cmd would read the lead byte and the space as one.
        (tree / "assemblies.txt").write_bytes(
            "Assembly ソフト.dll\r\n".encode("cp932") + b"Path C:\\x\x81 y.dll\r\n")
        root = windows_bytes(tree, "cp932") + b"\\"
        report = self.check_json(quoted(root), cwd=tree, lang="ja_JP.UTF-8")
        self.assertEqual(report["context"]["ansiCodePage"], 932)
        self.assertEqual(report["roots"], [windows_path(tree) + "\\"])
        lines = self.entries(report)
        self.assertEqual(lines[1]["path"], windows_path(tree / "表") + "/ソフト.dll")
        self.assertEqual(lines[2]["value"], "C:\\x\udc81 y.dll")
        self.assertEqual(lines[2]["outcome"], "left out")
        self.assertIn("no form in the console code page 932", lines[2]["reason"])
        expected = [windows_bytes(tree / "表", "cp932") + "/ソフト.dll".encode("cp932")]
        self.assertEqual(self.queued_as_ngen_gets_them(report, "cp932"), expected)
        ngen = self.run_dll(tree, [root], lang="ja_JP.UTF-8", roots_encoding="cp932")
        self.assertEqual(ngen, expected)


if __name__ == "__main__":
    unittest.main()
