"""The shipped DLL's ProcessFiles answers names from its walk's listings; on random trees made on
disk its script must be line for line what probing every pair of name and directory gives (the
locate driver's probing path), explicit paths after it.

The trees mix names in several directories and in several cases (Linux keeps Core.dll and core.dll
apart in one directory), directories named like assemblies, Unicode names that the ANSI listing
shows by a stand-in, symbolic links to files, to directories (looping or not) and to nothing,
directories that cannot be listed while their files can still be opened, and paths on both sides
of 260 bytes. Both programs run without root's right to read any directory, so that the modes of
the unreadable ones hold under Wine."""

import random
import subprocess
import time
import unittest

from harness import PROGRAMS, WineTest, windows_path, wine_environment

# Root reads every directory whatever its mode; without these two capabilities it does not.
NO_OVERRIDE = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]

DIRECTORY_NAMES = ["a", "bin", "Bin", "x86", "Core.dll", "sub", "lib"]
FILE_NAMES = ["Core.dll", "core.dll", "CORE.DLL", "Ui.dll", "Long Name.dll", "Côre.dll",
              "Čore.dll", "readme.txt"]
LIST_NAMES = ["Core.dll", "Ui.dll", "Gone.dll", "Long Name.dll", "Côre.dll", "sub\\Core.dll",
              "Core.dll.", "", "*.dll", "Ui.dll ", "CORE.dll"]
TREES = 100


def vary_case(name, rng):
    return "".join(c.swapcase() if c.isascii() and rng.random() < 0.5 else c for c in name)


class ListingDifferential(WineTest):
    def make_tree(self, tree, rng):
        directories = [tree]
        tree.mkdir()
        for _ in range(rng.randint(2, 16)):
            parent = rng.choice(directories)
            name = rng.choice(DIRECTORY_NAMES)
            if rng.random() < 0.1:
                # A listing pattern that fits in 260 bytes whose candidates do not.
                room = rng.randint(244, 252) - len(windows_path(parent)) - 1
                if room < 1:
                    continue
                name = "l" * min(room, 255)
            path = parent / name
            if path.exists() or len(windows_path(path)) > 256:
                continue
            path.mkdir()
            directories.append(path)
        for _ in range(rng.randint(2, 24)):
            path = rng.choice(directories) / rng.choice(FILE_NAMES)
            if not path.exists() and len(windows_path(path)) < 259:
                path.write_bytes(b"")
        for _ in range(rng.randint(0, 3)):
            where = rng.choice(directories)
            kind = rng.randrange(4)
            link = where / ["Ui.dll", "Core.dll", "up", "to-lib"][kind]
            if link.exists() or link.is_symlink():
                continue
            if kind == 0:  # to a file, or to nothing
                link.symlink_to(rng.choice(directories) / "Core.dll")
            elif kind == 1:  # a file's name that leads to a directory
                link.symlink_to(rng.choice(directories), target_is_directory=True)
            elif kind == 2:  # maybe back onto its own path
                link.symlink_to(rng.choice(directories), target_is_directory=True)
            else:
                lib = self.root / "lib-elsewhere"
                lib.mkdir(exist_ok=True)
                (lib / "Ui.dll").write_bytes(b"")
                link.symlink_to(lib, target_is_directory=True)
        unreadable = [d for d in directories if rng.random() < 0.15]
        for directory in unreadable:
            directory.chmod(0o311)
        return directories

    def roots(self, tree, rng):
        forms = [windows_path(tree), windows_path(tree) + "\\", windows_path(tree / "bin"),
                 windows_path(tree / "missing"), windows_path(tree / "a") + "\\"]
        return [rng.choice(forms) for _ in range(rng.randint(1, 3))]

    def names(self, rng):
        names = []
        for _ in range(rng.randint(2, 10)):
            name = rng.choice(LIST_NAMES)
            names.append(vary_case(name, rng) if rng.random() < 0.3 else name)
        return names

    def probed(self, roots, names):
        roots_file = self.root / "driver-roots.txt"
        roots_file.write_bytes(b"".join(r.encode("cp1252") + b"\n" for r in roots))
        names_file = self.root / "driver-names.txt"
        names_file.write_bytes(b"".join(n.encode("cp1252") + b"\n" for n in names))
        result = subprocess.run(
            NO_OVERRIDE + ["wine", str(PROGRAMS / "locate_driver.exe"), windows_path(roots_file),
                           "--names", windows_path(names_file)],
            env=wine_environment(), capture_output=True, timeout=600, check=True)
        lines = result.stdout.splitlines()
        return lines[lines.index(b"--") + 1:]

    def run_dll(self, roots):
        roots_file = self.root / "roots.txt"
        roots_file.write_bytes(b"".join(r.encode("cp1252") + b"\n" for r in roots))
        result = subprocess.run(
            NO_OVERRIDE + ["wine", str(PROGRAMS / "host.exe"), "--roots", windows_path(roots_file),
                           windows_path(self.lib / "TOVRIK.DLL")],
            env=wine_environment(self.log), capture_output=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(b"list unchanged", result.stdout)

    def keep_wine_up(self):
        """A Wine process that lasts the whole test, so that the runs do not each start Wine's
        server and services afresh."""
        ready, release = self.root / "ready", self.root / "release"
        holder = subprocess.Popen(
            ["wine", str(PROGRAMS / "holdfile.exe"), windows_path(self.root / "held"), "readwrite",
             windows_path(ready), windows_path(release)],
            env=wine_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def let_go():
            release.write_bytes(b"")
            holder.wait(timeout=60)

        self.addCleanup(let_go)
        for _ in range(600):
            if ready.exists() or holder.poll() is not None:
                break
            time.sleep(0.1)

    def test_the_script_is_what_probing_gives(self):
        self.install_library()
        self.keep_wine_up()
        for seed in range(1, TREES + 1):
            with self.subTest(seed=seed):
                rng = random.Random(seed)
                tree = self.root / f"tree{seed}"
                self.make_tree(tree, rng)
                roots = self.roots(tree, rng)
                names = self.names(rng)
                self.write_list(b"".join(b"Assembly " + n.encode("cp1252") + b"\r\n"
                                         for n in names) + b"Path C:\\explicit.dll\r\n")
                self.log.unlink(missing_ok=True)
                self.run_dll(roots)
                expected = self.probed(roots, names) + [b"C:\\explicit.dll"]
                self.assertEqual(self.ngen_entries(), expected, f"roots {roots} names {names}")
                self.assertNoScriptLeft()


if __name__ == "__main__":
    unittest.main()
