"""Faults of the machine around the shipped library's ProcessFiles: its directory and the script's
place, the interpreter, ngen, the roots, the list's length, and what a call leaves open. Each row
says the fault, what it leaves on disk, what ngen received, and that the call returned (or waited,
where it must); after each fault a second call in the same process, the fault gone, runs whole."""

import os
import shutil
import subprocess
import time
import unittest
from dataclasses import dataclass

from harness import (PROGRAMS, WITHOUT_FILE_MODE_BYPASS, X64, FaultTest, windows_bytes,
                     windows_path, wine_environment)

LIST = b"Assembly Core.dll\r\nPath C:\\Shared\\Util.dll\r\n"
SHORT_LIST = b"Path C:\\Shared\\Util.dll\r\n"
STALE = b'ngen install "C:\\stale.dll" /queue /silent\r\n'

# What tovrik.bat is once the faulty call has returned.
ABSENT = "absent"
DIRECTORY = "a directory"
EMPTY = "empty"
AS_BEFORE = "the stale script, untouched"
RUN = "the call's whole script, left behind"

# What the second call does once the fault is gone.
WHOLE = "runs whole and removes its script"
REWRITTEN = "empties and rewrites the script it could not remove, and runs it"


@dataclass
class Fault:
    what: str
    arrange: str  # the method that makes the fault; it returns what takes it away
    script: str
    ngen_ran: bool  # whether ngen received the whole list in the faulty call
    prefix: str = "build"  # or "restricted" (file modes binding) or "own" (one the row breaks)
    waits: bool = False  # the call must still be waiting until ngen is told to end
    then: str = WHOLE


FAULTS = [
    Fault("the library's directory is read-only", "make_directory_read_only", ABSENT, False,
          prefix="restricted"),
    Fault("a read-only stale tovrik.bat", "leave_read_only_script", AS_BEFORE, False,
          prefix="restricted"),
    Fault("a directory named tovrik.bat in the way", "put_directory_in_the_way", DIRECTORY, False),
    Fault("tovrik.bat held open with no sharing", "hold_script_unshared", EMPTY, False),
    Fault("tovrik.bat held open by something that outlives ngen, sharing all but deletion",
          "hold_script_undeletable", RUN, True, then=REWRITTEN),
    Fault("cmd.exe cannot be started: the script goes at once", "take_cmd_away", ABSENT, False,
          prefix="own"),
    Fault("an ngen that never ends until it is told to", "remove_nothing", ABSENT, True,
          waits=True),
]


class ScriptFaults(FaultTest):
    FAULTS = FAULTS

    def test_faults(self):
        self.prefixes = {"build": self.TARGET.prefix}
        for fault in self.FAULTS:
            with self.subTest(fault.what):
                self.run_fault(fault)
                if fault.prefix == "restricted":
                    self.run_as_root(fault)

    def run_fault(self, fault):
        self.begin_row(fault.what)
        product = self.make_product()
        self.install_library()
        self.write_list(LIST)
        clear = getattr(self, fault.arrange)()
        before = self.library_state()
        before_time = os.stat(self.lib).st_mtime_ns
        env = {}
        if fault.waits:
            env = {"TOVRIK_NGEN_HOLD": windows_path(self.work / "let-ngen-end"),
                   "TOVRIK_NGEN_STARTED": windows_path(self.work / "ngen-started")}
        wrapper = WITHOUT_FILE_MODE_BYPASS if fault.prefix == "restricted" else ()
        host = self.start_host([windows_path(product)], calls=2, env=env,
                               prefix=self.prefix(fault.prefix), wrapper=wrapper)
        if fault.waits:
            self.wait_for((self.work / "ngen-started").exists, host, "ngen to start")
            time.sleep(3)
            # Still in the call: ngen has not been let go, so it has neither logged nor ended.
            self.assertIsNone(host.poll())
            self.assertFalse(self.returned(1))
            self.assertEqual(self.ngen_entries(), [])
            self.assertEqual(self.script_state(), self.script_bytes(product, LIST))
            (self.work / "let-ngen-end").write_bytes(b"")
        self.wait_until_returned(host, 1)

        whole = self.whole_entries(product, LIST)
        self.assertEqual(self.ngen_entries(), whole if fault.ngen_ran else [])
        expected = dict(before)
        expected.pop("tovrik.bat", None)
        state = {ABSENT: None, DIRECTORY: DIRECTORY, EMPTY: b"", AS_BEFORE: STALE,
                 RUN: self.script_bytes(product, LIST)}[fault.script]
        if state is not None:
            expected["tovrik.bat"] = state
        self.assertEqual(self.library_state(), expected)
        if fault.arrange == "take_cmd_away":
            # The script was made, and removed without a run.
            self.assertNotEqual(os.stat(self.lib).st_mtime_ns, before_time)

        clear()
        self.log.unlink(missing_ok=True)
        self.resume(1)
        self.finish_host(host)
        if fault.then == WHOLE:
            self.assertEqual(self.ngen_entries(), whole)
            self.assertNoScriptLeft()
        else:
            self.assertEqual(self.ngen_entries(), self.whole_entries(product, SHORT_LIST))
            self.assertEqual(self.script_state(), self.script_bytes(product, SHORT_LIST))
        self.settle()

    def run_as_root(self, fault):
        """The same fault with root's file-mode bypass: the call does not fail there, so the
        restricted run showed the fault and not something else."""
        self.begin_row(fault.what + " as root")
        product = self.make_product()
        self.install_library()
        self.write_list(LIST)
        clear = getattr(self, fault.arrange)()
        self.finish_host(self.start_host([windows_path(product)], pause=False))
        self.assertEqual(self.ngen_entries(), self.whole_entries(product, LIST))
        clear()

    # ---- the faults: each makes one and returns what takes it away ----------------------------

    def make_directory_read_only(self):
        os.chmod(self.lib, 0o555)
        return lambda: os.chmod(self.lib, 0o755)

    def leave_read_only_script(self):
        script = self.lib / "tovrik.bat"
        script.write_bytes(STALE)
        os.chmod(script, 0o444)
        return lambda: os.chmod(script, 0o644)

    def put_directory_in_the_way(self):
        (self.lib / "tovrik.bat").mkdir()
        return (self.lib / "tovrik.bat").rmdir

    def hold_script_unshared(self):
        return self.hold_script("none")

    def hold_script_undeletable(self):
        # The holder stays through both calls; only the list changes, to a shorter one, so that
        # a rewrite that did not empty the file would leave the first script's tail.
        self.hold_script("readwrite")
        return lambda: self.write_list(SHORT_LIST)

    def take_cmd_away(self):
        cmd = self.prefix("own") / "drive_c" / "windows" / "system32" / "cmd.exe"
        cmd.unlink()
        return lambda: shutil.copy2(
            self.TARGET.prefix / "drive_c" / "windows" / "system32" / "cmd.exe", cmd)

    def remove_nothing(self):
        return lambda: None

    def hold_script(self, sharing):
        ready = self.work / "holding"
        release = self.work / "let-go"
        holder = subprocess.Popen(
            ["wine", str(PROGRAMS / "holdfile.exe"), windows_path(self.lib / "tovrik.bat"),
             sharing, windows_path(ready), windows_path(release)],
            env=wine_environment(prefix=self.TARGET.prefix, arch=self.TARGET.arch),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(holder.kill)
        self.wait_for(ready.exists, holder, "the holder to open tovrik.bat")

        def let_go():
            release.write_bytes(b"")
            self.assertEqual(holder.wait(timeout=600), 0)

        self.holders.append(let_go)
        return let_go

    def setUp(self):
        super().setUp()
        self.holders = []

    def settle(self):
        """Lets go of whatever still holds the row's files."""
        while self.holders:
            self.holders.pop()()

    # ---- the product and what to expect of it -------------------------------------------------

    def prefix(self, kind):
        if kind not in self.prefixes:
            self.prefixes[kind] = self.own_prefix(f"{kind}-prefix")
        return self.prefixes[kind]

    def make_product(self):
        product = self.work / "product"
        (product / "bin").mkdir(parents=True)
        (product / "bin" / "Core.dll").write_bytes(b"")
        return product

    @staticmethod
    def whole_entries(product, listed):
        entries = [windows_bytes(product) + b"\\bin/Core.dll"] if b"Core" in listed else []
        return entries + [b"C:\\Shared\\Util.dll"]

    def script_bytes(self, product, listed):
        return b"".join(b'ngen install "' + entry + b'" /queue /silent\r\n'
                        for entry in self.whole_entries(product, listed))

    def library_state(self):
        return {entry.name: DIRECTORY if entry.is_dir() else entry.read_bytes()
                for entry in self.lib.iterdir()}

    def script_state(self):
        script = self.lib / "tovrik.bat"
        return script.read_bytes() if script.exists() else None


class BadRoots(FaultTest):
    """Roots that no installer should pass, and trees no walk should choke on: the call returns,
    the names found elsewhere arrive, and a second call in a row does the same."""

    ROOTS = [
        ("a root that is a file", "root_that_is_a_file"),
        ("a root on a drive that does not exist", "root_on_a_missing_drive"),
        ("a root of 259 characters, too long to list below", "root_of_259_characters"),
        ("a tree 120 levels deep", "tree_120_levels_deep"),
        ("a tree of 20,000 directories", "tree_of_20000_directories"),
        ("two directory links at each level looping back", "links_looping_back"),
        ("roots sized to a buffer, NUL bytes after the text", "roots_holding_nul_bytes"),
    ]

    def test_bad_roots(self):
        for what, build in self.ROOTS:
            with self.subTest(what):
                self.begin_row(what)
                self.install_library()
                roots, listed, expected = getattr(self, build)()
                self.write_list(listed)
                self.run_host(roots, calls=2)
                self.assertEqual(self.ngen_entries(), expected * 2)
                self.assertNoScriptLeft()

    def product(self):
        product = self.work / "product"
        (product / "bin").mkdir(parents=True)
        (product / "bin" / "Core.dll").write_bytes(b"")
        return product

    def whole(self, product):
        return [windows_bytes(product) + b"\\bin/Core.dll", b"C:\\Shared\\Util.dll"]

    def root_that_is_a_file(self):
        product = self.product()
        return ([windows_path(product / "bin" / "Core.dll"), windows_path(product)], LIST,
                self.whole(product))

    def root_on_a_missing_drive(self):
        product = self.product()
        return (["Q:\\Apps\\Demo\\", "Q:", windows_path(product)], LIST, self.whole(product))

    def root_of_259_characters(self):
        # Its own listing pattern passes MAX_PATH, so the Core.dll in its subdirectory is never
        # reached, and the one of the later root is found instead.
        base = windows_path(self.work) + "\\"
        long_root = self.work / ("r" * (259 - len(base)))
        (long_root / "sub").mkdir(parents=True)
        (long_root / "sub" / "Core.dll").write_bytes(b"")
        self.assertEqual(len(windows_path(long_root)), 259)
        product = self.product()
        return [windows_path(long_root), windows_path(product)], LIST, self.whole(product)

    def tree_120_levels_deep(self):
        # Core.dll only at the bottom, far past MAX_PATH; Mid.dll half-way, well within it.
        deep = self.work / "deep"
        levels = [deep / ("/".join(["d"] * n)) for n in range(1, 121)]
        levels[-1].mkdir(parents=True)
        mid = (200 - len(windows_path(deep))) // 2
        self.assertGreater(mid, 10)
        (levels[mid - 1] / "Mid.dll").write_bytes(b"")
        (levels[-1] / "Core.dll").write_bytes(b"")
        product = self.product()
        found_mid = windows_bytes(levels[mid - 1]) + b"/Mid.dll"
        return ([windows_path(deep), windows_path(product)],
                b"Assembly Core.dll\r\nAssembly Mid.dll\r\nPath C:\\Shared\\Util.dll\r\n",
                [self.whole(product)[0], found_mid, b"C:\\Shared\\Util.dll"])

    def tree_of_20000_directories(self):
        # Every directory is walked, and a name found nowhere is probed in each of them.
        wide = self.work / "wide"
        for a in range(200):
            for b in range(100):
                (wide / f"a{a:03d}" / f"b{b:02d}").mkdir(parents=True)
        (wide / "a123" / "b45" / "Core.dll").write_bytes(b"")
        return ([windows_path(wide)], b"Assembly Missing.dll\r\n" + LIST,
                [windows_bytes(wide) + b"\\a123\\b45/Core.dll", b"C:\\Shared\\Util.dll"])

    def roots_holding_nul_bytes(self):
        # The file system sees each only up to its first NUL; a walk that kept the rest listed the
        # same directory at every level until the stack overflowed and the host died.
        product = self.product()
        text = windows_bytes(product)
        roots = [text + b"\x00", text + b"\x00" * 20, text + b"\x00xyz", text + b"\\\x00",
                 windows_bytes(product / "bin") + b"\x00"]
        return roots, LIST, self.whole(product)

    def links_looping_back(self):
        # Without the cut each level doubles the walk: 2^n paths until they pass MAX_PATH.
        product = self.product()
        for level in (product / "bin", product / "bin" / "deeper"):
            level.mkdir(exist_ok=True)
            os.symlink(product, level / "up")
            os.symlink(product / "bin", level / "back")
        (product / "bin" / "deeper" / "Deep.dll").write_bytes(b"")
        return ([windows_path(product)], b"Assembly Deep.dll\r\n" + LIST,
                [windows_bytes(product) + b"\\bin\\deeper/Deep.dll"] + self.whole(product))


class LongLists(FaultTest):
    """Every entry of a long list gets its line, in order: none lost, none invented."""

    def make_list(self, count):
        """A list of count entries: names found below the product (some given twice, one with a
        % that the script must double), names found nowhere, and explicit paths. Yields the
        product, the list, and the entries ngen must receive, in order."""
        product = self.work / "product"
        (product / "bin").mkdir(parents=True)
        for n in range(50):
            (product / "bin" / f"N{n:02d}.dll").write_bytes(b"")
        (product / "bin" / "50%.dll").write_bytes(b"")
        lines, names, paths = [], [], []
        for i in range(count):
            if i % 5 == 0:
                name = b"50%.dll" if i % 35 == 0 else b"N%02d.dll" % (i % 50)
                lines.append(b"Assembly " + name)
                names.append(windows_bytes(product) + b"\\bin/" + name)
            elif i % 5 == 1:
                lines.append(b"Assembly Gone%05d.dll" % i)
            else:
                lines.append(b"Path C:\\Program Files\\P%05d\\x.dll" % i)
                paths.append(b"C:\\Program Files\\P%05d\\x.dll" % i)
        return product, b"".join(line + b"\r\n" for line in lines), names + paths

    def test_ten_thousand_entries_each_get_their_line(self):
        self.begin_row("ten thousand")
        self.install_library()
        product, listed, entries = self.make_list(10_000)
        self.write_list(listed)
        # ngen of its own, held at the first line while the script is read; then withdrawn, so
        # that the other lines do not each start a process.
        own_ngen = self.work / "ngen"
        own_ngen.mkdir()
        shutil.copy(PROGRAMS / "ngen" / "ngen.exe", own_ngen / "ngen.exe")
        started = self.work / "ngen-started"
        hold = self.work / "let-ngen-end"
        host = self.start_host([windows_path(product)], pause=False, env={
            "WINEPATH": windows_path(own_ngen), "TOVRIK_NGEN_STARTED": windows_path(started),
            "TOVRIK_NGEN_HOLD": windows_path(hold)})
        self.wait_for(started.exists, host, "ngen to start")
        script = (self.lib / "tovrik.bat").read_bytes()
        (own_ngen / "ngen.exe").unlink()
        hold.write_bytes(b"")
        self.finish_host(host)
        self.assertEqual(script, b"".join(
            b'ngen install "' + entry.replace(b"%", b"%%" if entry.startswith(b"Z:") else b"%") +
            b'" /queue /silent\r\n' for entry in entries))
        self.assertEqual(self.ngen_entries(), entries[:1])
        self.assertNoScriptLeft()

    def test_a_few_hundred_entries_each_reach_ngen_once_per_call(self):
        self.begin_row("a few hundred")
        self.install_library()
        product, listed, entries = self.make_list(300)
        self.write_list(listed)
        self.run_host([windows_path(product)], calls=2)
        self.assertEqual(self.ngen_entries(), entries * 2)
        self.assertNoScriptLeft()


class OpenHandles(FaultTest):
    """Nothing a call opens stays open: one call, and 101 in a row in another process, leave the
    host with the same handles open (counted in the system's handle table). ngen is left out, so
    the script's lines start no process."""

    CASES = [
        ("a whole run, with directory links met and cut", "build", "product_with_links"),
        ("no list file", "build", "no_list"),
        ("a directory in the script's place", "build", "directory_for_script"),
        ("cmd.exe cannot be started", "own", "no_cmd"),
    ]

    def test_open_handles(self):
        for what, prefix_kind, arrange in self.CASES:
            with self.subTest(what):
                self.begin_row(what)
                self.install_library()
                self.write_list(LIST)
                product = self.work / "product"
                (product / "bin").mkdir(parents=True)
                (product / "bin" / "Core.dll").write_bytes(b"")
                prefix = getattr(self, arrange)(product)
                counts = []
                for calls in (1, 101):
                    out = self.finish_host(self.start_host(
                        [windows_path(product)], calls=calls, pause=False, handles=True,
                        prefix=prefix, env={"WINEPATH": windows_path(self.work)}))
                    counts += [line.split()[1:] for line in out.splitlines()
                               if line.startswith("handles ")]
                self.assertEqual(len(counts), 2)
                self.assertEqual(counts[0], counts[1])

    def product_with_links(self, product):
        os.symlink(product, product / "bin" / "up")
        return self.TARGET.prefix

    def no_list(self, product):
        (self.lib / "assemblies.txt").unlink()
        return self.TARGET.prefix

    def directory_for_script(self, product):
        (self.lib / "tovrik.bat").mkdir()
        return self.TARGET.prefix

    def no_cmd(self, product):
        prefix = self.own_prefix("own-prefix")
        (prefix / "drive_c" / "windows" / "system32" / "cmd.exe").unlink()
        return prefix


# The x64 DLL on 64-bit Windows, where the rows that reach its own code run again: the root
# list as the 64-bit host lays it out (texts inline and on the heap, NUL bytes, long roots), the
# walk's recursion on a 64-bit stack, starting and waiting for cmd.exe, and what stays open.


class ScriptFaultsX64(ScriptFaults):
    TARGET = X64
    FAULTS = [fault for fault in FAULTS
              if fault.arrange in ("hold_script_undeletable", "take_cmd_away", "remove_nothing")]


class BadRootsX64(BadRoots):
    TARGET = X64
    ROOTS = [row for row in BadRoots.ROOTS if row[1] != "tree_of_20000_directories"]


class OpenHandlesX64(OpenHandles):
    TARGET = X64
    CASES = [case for case in OpenHandles.CASES if case[2] in ("product_with_links", "no_cmd")]


if __name__ == "__main__":
    unittest.main()
