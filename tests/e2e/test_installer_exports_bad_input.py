"""The installer exports under bad input, as an adversary or a careless installer hands it over:
roots that are no full paths, refusals that must reach the log, calls from several threads and
two copies of the library, UTF-16 lists, roots the walk cannot take, and an ngen that reads its
standard input. Every call is bounded by the harness's timeout: a call that walked a whole drive
or waited for input would fail there."""

import os
import shutil
import subprocess
import time
import unittest

import assemblies
from harness import DLL, PROGRAMS, bad_requests, windows_path
from native_harness import NativeImagesTest, ngen_path, require_exports

setUpModule = require_exports


def quoted(path) -> str:
    return f'"{windows_path(path)}"'


class BadInputTest(NativeImagesTest):
    """A product with one assembly and its list, and the planted 32-bit ngen."""

    ARCHES_USED = ("win32",)

    def setUp(self):
        super().setUp()
        self.install_library()
        self.product = self.root / "product"
        (self.product / "bin").mkdir(parents=True)
        assemblies.copy("anycpu", self.product / "bin" / "A.dll")
        self.listing = self.product / "assemblies.txt"
        self.listing.write_bytes(b"Assembly A.dll\r\n")
        self.log_file = self.root / "report.log"
        self.plant_ngen("win32", 32)

    def refused(self, arguments):
        """The result and the log's lines of a call that names the log first, its line handed
        over as UTF-16 units as they stand (a lone surrogate too)."""
        self.log_file.unlink(missing_ok=True)
        line = f"--log {quoted(self.log_file)} {arguments}"
        result = self.call(b"\xff\xfe" + line.encode("utf-16-le", "surrogatepass"))
        lines = self.report(self.log_file) if self.log_file.exists() else []
        return result, lines


class BadInput(BadInputTest):
    def test_every_bad_request_is_refused_in_the_log_it_names(self):
        # An undefined MSI property gives "[PLUGINDIR]" as "": the current drive, walked whole,
        # and anything named like a listed assembly handed to ngen, elevated; a device ended by
        # a colon or a server alone reaches ngen as no application's configuration or base, and
        # is walked as no root.
        for what, (arguments, why) in bad_requests(self.listing, self.product).items():
            with self.subTest(what):
                result, lines = self.refused(arguments)
                self.assertEqual(result, 2)
                self.assertEqual(lines, [f"tovrik: {why}; nothing started (result 2)"])
                self.assertEqual(self.ngen_runs(), [])

    def test_calls_from_threads_and_two_copies_each_read_their_own_list(self):
        # Each copy in its folder beside a list of its own; no list named, so each call must find
        # its own copy's folder. The roots hold nothing listed: no ngen runs.
        copies = []
        for name in ("one", "two"):
            folder = self.root / name
            folder.mkdir()
            shutil.copy(DLL, folder / "TOVRIK.DLL")
            (folder / "assemblies.txt").write_bytes(f"Assembly {name}.dll\r\n".encode())
            arguments = folder / "arguments.txt"
            log = folder / "report.log"
            arguments.write_bytes(f"--log {quoted(log)} {quoted(self.product)}".encode())
            copies.append((folder, arguments, log))
        result = subprocess.run(
            ["wine", str(PROGRAMS / "call_threads.exe"), "8", "300",
             *[arg for folder, arguments, _ in copies
               for arg in (windows_path(folder / "TOVRIK.DLL"), windows_path(arguments))]],
            env=self.environment("win32"), capture_output=True, timeout=1200)
        self.assertEqual(result.returncode, 0, result.stderr)
        results = result.stdout.decode().split()[1:]
        self.assertEqual(results, ["1"] * 2400)  # each found its name nowhere, as its list says
        for folder, _, log in copies:
            headers = [line for line in self.report(log) if line.startswith("tovrik install:")]
            self.assertEqual(len(headers), 1200)
            own = f"list {windows_path(folder / 'assemblies.txt')}, roots"
            self.assertEqual([h for h in headers if own not in h], [])

    def test_a_utf16_list_as_notepad_writes_it_queues_its_assemblies(self):
        assemblies.copy("anycpu", self.product / "bin" / "Café.dll")
        # Notepad's "Unicode": UTF-16LE after its mark, CR LF line ends.
        self.listing.write_bytes("\ufeffAssembly A.dll\r\nAssembly Café.dll\r\n"
                                 .encode("utf-16-le"))
        self.assertEqual(self.call(f"--list {quoted(self.listing)} {quoted(self.product)}"), 0)
        self.assertEqual(self.ngen_runs(), [
            (ngen_path(32), ["install", windows_path(self.product / "bin" / name), "/queue",
                             "/silent"]) for name in ("A.dll", "Café.dll")])
        # ProcessFiles reads it too, beside itself, and queues the same in ANSI.
        shutil.copy(self.listing, self.lib / "assemblies.txt")
        self.run_host([windows_path(self.product)], lang="en_US.UTF-8")
        self.assertEqual(self.ngen_entries(), [
            windows_path(self.product).encode("cp1252") + b"\\bin/" + name.encode("cp1252")
            for name in ("A.dll", "Café.dll")])

    def test_each_root_the_walk_cannot_take_is_named_with_why(self):
        (self.root / "a file").write_bytes(b"")
        long_root = "C:\\" + "x" * 300
        result, lines = self.refused(f"--list {quoted(self.listing)} {quoted(self.product)} "
                                     f"{quoted(self.root / 'none')} {quoted(self.root / 'a file')} "
                                     f'"{long_root}"')
        self.assertEqual(result, 0)
        self.assertIn(f'root "{windows_path(self.root / "none")}": does not exist', lines)
        self.assertIn(f'root "{windows_path(self.root / "a file")}": is not a directory', lines)
        self.assertIn(f'root "{long_root}": is longer than the path limit of 259 characters',
                      lines)

    def test_an_ngen_that_reads_its_standard_input_ends(self):
        self.plant_ngen("win32", 32, read_input=True)
        self.assertEqual(self.call(f"--list {quoted(self.listing)} {quoted(self.product)}"), 0)
        runs = self.logged_runs()
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0]["input"], 0)  # the end of its input, at once


class CallerPaths(BadInputTest):
    """Every path a caller names is the one it means: a full path to a file on a disk, opened so
    that no pipe's server is ever handed a client, read within a bound, and for the log the very
    file the path names on every component."""

    def serve_pipe(self, name):
        """Starts a pipe's server that waits for a client until told to stop; served() stops it
        and gives its report, whether one came."""
        report = self.root / f"{name}.served"
        stop = self.root / f"{name}.stop"
        server = subprocess.Popen(["wine", str(PROGRAMS / "pipe_server.exe"), name,
                                   windows_path(stop), windows_path(report)],
                                  env=self.environment("win32"), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(server.kill)
        words = (b"ready", b"connected", b"not connected")
        deadline = time.monotonic() + 120
        while not (report.exists() and report.read_bytes() in words):
            self.assertLess(time.monotonic(), deadline, "the pipe's server never got ready")
            time.sleep(0.05)
        self.assertEqual(report.read_bytes(), b"ready")

        def served():
            stop.touch()
            server.wait(timeout=120)
            return report.read_bytes()
        return served

    def test_a_pipe_named_anywhere_is_never_connected_to(self):
        listed = f"--list {quoted(self.listing)}"
        root = quoted(self.product)
        rows = {
            "as the list": ("list", lambda pipe: f'--list "{pipe}" {root}', 2),
            "as the log": ("log", lambda pipe: f'--log "{pipe}" {listed} {root}', 2),
            "as a root": ("root", lambda pipe: f'{listed} "{pipe}"', 2),
            "as an explicit entry": ("entry", None, 1),
        }
        for what, (name, arguments, expected) in rows.items():
            with self.subTest(what):
                pipe = f"\\\\.\\pipe\\tovrik-test-{name}"
                served = self.serve_pipe(f"tovrik-test-{name}")
                if arguments is None:
                    self.listing.write_bytes(f"Path {pipe}\r\n".encode())
                    result = self.call(f"--log {quoted(self.log_file)} {listed} {root}")
                    self.assertIn("in the device namespace", "\n".join(self.report(self.log_file)))
                else:
                    result = self.call(arguments(pipe))
                self.assertEqual(result, expected)
                self.assertEqual(served(), b"not connected")
                self.assertEqual(self.ngen_runs(), [])

    def test_a_list_that_is_no_file_on_a_disk_or_too_large_is_not_read(self):
        fifo = self.root / "fifo"
        os.mkfifo(fifo)
        (self.root / "zero").symlink_to("/dev/zero")
        large = self.root / "large.txt"
        large.write_bytes(b"Assembly A.dll\r\n" * (1024 * 1024 // 16 + 1))
        sparse = self.root / "sparse.txt"
        with open(sparse, "wb") as file:
            file.truncate(3 * 1024 ** 3)
        rows = {"a FIFO with no writer": (fifo, "no file on a disk"),
                "a link to /dev/zero": (self.root / "zero", "no file on a disk"),
                "the NUL device": (self.product / "NUL", "names a device"),
                "a list over the limit": (large, "more than 1024 KiB"),
                "a sparse file of 3 GB": (sparse, "more than 1024 KiB")}
        for what, (listing, says) in rows.items():
            with self.subTest(what):
                result, lines = self.refused(f"--list {quoted(listing)} {quoted(self.product)}")
                self.assertEqual(result, 2)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(says, lines[0])
                self.assertEqual(self.ngen_runs(), [])

    def test_a_list_of_the_limit_is_read_to_its_last_byte(self):
        # The buffer is sized to the file: the entry in its last bytes must still be read, and a
        # list of one byte less or more than the limit is read or refused as its size says.
        limit = 1024 * 1024
        tail = b"Assembly A.dll\r\n"
        for size, expected in ((limit, 0), (limit - 1, 0), (limit + 1, 2)):
            with self.subTest(size=size):
                self.runs_log.unlink(missing_ok=True)
                comment = b"#" + b"x" * (size - len(tail) - 3) + b"\r\n"
                self.listing.write_bytes(comment + tail)
                self.assertEqual(self.listing.stat().st_size, size)
                result, report = self.refused(
                    f"--list {quoted(self.listing)} {quoted(self.product)}")
                self.assertEqual(result, expected, report[-3:])
                self.assertEqual(len(self.ngen_runs()), 1 if expected == 0 else 0)

    def test_an_explicit_entry_that_is_no_full_path_is_left_out(self):
        # ngen runs in its own folder: the headers would be read against the caller's current
        # directory and ngen handed a path that names something else there.
        (self.product / "bin" / "X.dll").write_bytes(b"")
        self.listing.write_bytes(b"Path bin\\X.dll\r\nPath \\P\\bin\\X.dll\r\n"
                                 b"Path D:bin\\X.dll\r\n")
        result, lines = self.refused(f"--list {quoted(self.listing)} {quoted(self.product)}")
        self.assertEqual(result, 1)
        for number, why in ((1, "relative to the current directory"),
                            (2, "relative to the current drive"),
                            (3, "relative to the drive's current directory")):
            self.assertTrue(any(line.startswith(f"line {number}: ") and "left out" in line and
                                why in line for line in lines), lines)
        self.assertEqual(self.ngen_runs(), [])

    def test_a_log_through_a_folder_link_is_refused_and_taken_back(self):
        # A folder link above the log's own name, which opening the name itself does not see:
        # the file would be created and appended to at the link's target.
        outside = self.root / "outside"
        outside.mkdir()
        (self.product / "logs").symlink_to(outside, target_is_directory=True)
        log = self.product / "logs" / "report.log"
        result = self.call(f"--log {quoted(log)} --list {quoted(self.listing)} "
                           f"{quoted(self.product)}")
        self.assertEqual(result, 2)
        self.assertEqual(list(outside.iterdir()), [])
        self.assertEqual(self.ngen_runs(), [])

    def test_a_log_on_a_drive_that_aliases_another_is_appended_to(self):
        # Two drive letters on the product's folder, as a SUBST drive and the drive it names on
        # Windows: Wine names every file there by the first letter, as Windows names a SUBST
        # drive's files by their volume's letter. No link is on the way; the log lies where the
        # root it was asked through lies.
        for letter in ("o:", "p:"):
            link = self.TARGET.prefix / "dosdevices" / letter
            if link.is_symlink():
                link.unlink()
            os.symlink(self.product, link)
            self.addCleanup(link.unlink)
        result = self.call(f'--log "P:\\report.log" --list {quoted(self.listing)} '
                           f"{quoted(self.product)}")
        self.assertEqual(result, 0)
        lines = self.report(self.product / "report.log")
        self.assertTrue(any(line.startswith("result: 0") for line in lines), lines)
        self.assertEqual(len(self.ngen_runs()), 1)

    def test_each_found_file_is_handed_on_as_the_disk_names_it(self):
        self.listing.write_bytes(b"Assembly a.DLL\r\n")
        self.assertEqual(self.call(f"--list {quoted(self.listing)} {quoted(self.product)}"), 0)
        self.assertEqual(self.ngen_runs(), [(ngen_path(32), [
            "install", windows_path(self.product / "bin" / "A.dll"), "/queue", "/silent"])])

    def test_a_found_file_beyond_the_path_limit_says_so(self):
        # A folder the walk lists (its pattern within the limit) whose file's path passes it.
        parent = self.product / "d" / ("x" * 100)
        deep = parent / ("y" * (252 - len(windows_path(parent)) - 1))
        assemblies.copy("anycpu", deep / "Deep.dll")
        self.listing.write_bytes(b"Assembly Deep.dll\r\n")
        result, lines = self.refused(f"--list {quoted(self.listing)} {quoted(self.product)}")
        self.assertEqual(result, 1)
        self.assertTrue(any("Deep.dll" in line and "longer than the path limit" in line
                            for line in lines), lines)

    def test_the_log_names_each_ngen_before_it_starts(self):
        # An ngen that runs until the test lets it end: the log names it while it runs, as it
        # would one that never ends.
        let_end = self.root / "let-ngen-end"
        self.plant_ngen("win32", 32, wait_for=let_end)
        self.addCleanup(let_end.touch)
        (self.root / "arguments.txt").write_bytes(
            f"--log {quoted(self.log_file)} --list {quoted(self.listing)} "
            f"{quoted(self.product)}".encode())
        call = subprocess.Popen(
            ["wine", str(PROGRAMS / "call_native.exe"), windows_path(self.lib / "TOVRIK.DLL"),
             "install", windows_path(self.root / "arguments.txt")],
            env=self.environment("win32"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(call.kill)
        deadline = time.monotonic() + 120
        while not (self.log_file.exists() and "starting" in self.log_file.read_text("utf-8")):
            self.assertLess(time.monotonic(), deadline, "no line before the ngen started")
            time.sleep(0.05)
        self.assertEqual(self.logged_runs(), [])  # it is still running
        starting = [line for line in self.report(self.log_file) if line.endswith(": starting")]
        self.assertEqual(len(starting), 1)
        self.assertIn(windows_path(self.product / "bin" / "A.dll"), starting[0])
        let_end.touch()
        call.wait(timeout=120)
        self.assertEqual(len(self.logged_runs()), 1)

    def test_the_msi_export_with_no_installer_handle_is_refused(self):
        self.assertEqual(self.call("", mode="msi-install"), 6)  # ERROR_INVALID_HANDLE


if __name__ == "__main__":
    unittest.main()
