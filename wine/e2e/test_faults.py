"""Faults of the machine around the shipped library: its directory and the script's place, the
interpreter, ngen, the roots, the list's length, and what a call leaves open. Each row says the
fault, what it leaves on disk, what ngen received, and that the call returned (or waited, where it
must); after each fault a second call in the same process, the fault gone, runs whole."""

import os
import shutil
import subprocess
import time
import unittest
from dataclasses import dataclass

from harness import (PREFIX, PROGRAMS, WITHOUT_FILE_MODE_BYPASS, FaultTest, windows_bytes,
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
    def test_faults(self):
        self.prefixes = {"build": PREFIX}
        for fault in FAULTS:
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
        return lambda: shutil.copy2(PREFIX / "drive_c" / "windows" / "system32" / "cmd.exe", cmd)

    def remove_nothing(self):
        return lambda: None

    def hold_script(self, sharing):
        ready = self.work / "holding"
        release = self.work / "let-go"
        holder = subprocess.Popen(
            ["wine", str(PROGRAMS / "holdfile.exe"), windows_path(self.lib / "tovrik.bat"),
             sharing, windows_path(ready), windows_path(release)],
            env=wine_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


if __name__ == "__main__":
    unittest.main()
