"""The release as an installer author takes it: the x86 and the x64 TOVRIK.DLL, each in a folder of
its own, and tovrik-check.exe. The binaries are the same bytes from any checkout at any path, so
that a rebuild of a commit matches its published hashes and keeps the clearances antivirus gave
them; they are built for their machine, export what they should, import only system DLLs, carry
no symbols, and ask for address space layout randomisation (from the whole 64-bit space, for
x64) and data execution prevention; tools/package zips exactly those bytes with the guide, the
changes, the licence, what built them and their hashes, signs them when a key is given, and
writes their unstripped twins into a symbols zip of their own.

Run by CTest in the x86 Windows tree, which names itself in TOVRIK_WIN32_BUILD, beside the x64
tree (build/win64, or TOVRIK_WIN64_BUILD): their binaries, the ones the Wine suites test, must be
the shipped ones too."""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import unittest
import zipfile
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOVRIK_WIN32_BUILD", ROOT / "build" / "win32")).resolve()
BUILDS = {"x86": BUILD,
          "x64": Path(os.environ.get("TOVRIK_WIN64_BUILD", BUILD.parent / "win64")).resolve()}
TOOLCHAINS = {"x86": "mingw-i686.cmake", "x64": "mingw-x86_64.cmake"}
TOOLS = {"x86": "i686-w64-mingw32-", "x64": "x86_64-w64-mingw32-"}


@dataclass(frozen=True)
class Binary:
    name: str  # its path in the zips, / between folders as zip and sha256sum write it
    platform: str  # the build tree it comes from
    file: str  # its name there
    machine: int  # the PE header's machine type


SHIPPED = (Binary("x86/TOVRIK.DLL", "x86", "TOVRIK.DLL", 0x14C),
           Binary("x64/TOVRIK.DLL", "x64", "TOVRIK.DLL", 0x8664),
           Binary("tovrik-check.exe", "x86", "tovrik-check.exe", 0x14C))
NAMES = [binary.name for binary in SHIPPED]
DLLS = [binary for binary in SHIPPED if binary.file == "TOVRIK.DLL"]
EXPORTS = ["InstallNativeImagesMsi", "InstallNativeImagesNsis", "InstallNativeImagesW",
           "ProcessFiles", "UninstallNativeImagesMsi", "UninstallNativeImagesNsis",
           "UninstallNativeImagesW"]
# The include files of NSIS and Inno Setup, at the zip's top beside the x86 and x64 folders.
INCLUDES = ["tovrik.nsh", "tovrik.iss"]
# What TOVRIK.DLL may import from kernel32, every function there since Windows XP or before, so
# that the library loads wherever it did: a function of a later Windows is looked up when it is
# needed (IsWow64Process, XP SP2; IsWow64Process2, Windows 10), and a new import must be added
# here with the Windows it came with.
KERNEL32_OF_WINDOWS_XP = set("""
    CloseHandle CreateFileA CreateFileW CreateProcessA CreateProcessW CreateSemaphoreW
    DeleteCriticalSection DeleteFileA EnterCriticalSection FindClose FindFirstFileA FindFirstFileW
    FindNextFileA FindNextFileW FreeLibrary GetACP GetCommandLineA GetCommandLineW
    GetCurrentDirectoryA GetCurrentDirectoryW GetCurrentProcess GetCurrentThreadId
    GetEnvironmentVariableA GetExitCodeProcess GetFileInformationByHandle GetFileType GetLastError
    GetModuleFileNameA GetModuleFileNameW GetModuleHandleA GetModuleHandleExW GetModuleHandleW
    GetOEMCP GetProcAddress GetShortPathNameA GetShortPathNameW GetSystemDirectoryA
    GetSystemWindowsDirectoryA GetSystemWindowsDirectoryW GetVersionExW InitializeCriticalSection
    IsDBCSLeadByte IsDBCSLeadByteEx LCMapStringW LeaveCriticalSection LoadLibraryA LoadLibraryW
    MultiByteToWideChar ReadFile ReleaseSemaphore SetLastError Sleep TlsAlloc TlsFree TlsGetValue
    TlsSetValue VirtualProtect VirtualQuery WaitForSingleObject WideCharToMultiByte
    WriteFile""".split()) | set("""
    CancelIo CreateEventW CreateNamedPipeW GetCurrentProcessId GetOverlappedResult
    GetSystemDirectoryW PeekNamedPipe QueryPerformanceCounter ResetEvent SetFilePointerEx
    WaitForMultipleObjects""".split() + [  # ngen's output through a pipe: all since Windows 2000
    "GlobalAlloc", "GlobalFree",  # the NSIS stack's entries: since Windows 95 and NT 3.1
    # A caller's list read within its size, and the log's full path with its short names
    # expanded: since Windows 2000 (GetFileSizeEx, GetLongPathNameW) and NT 3.1.
    "GetFileSizeEx", "GetLongPathNameW", "GetFullPathNameW"])
# The x64 DLL's floor is Windows XP x64 (NT 5.2), the first x64 Windows. Beside the same
# functions it imports what x64 C++ exceptions unwind with, in kernel32 since then.
KERNEL32_OF_WINDOWS_XP_X64 = KERNEL32_OF_WINDOWS_XP | set("""
    RaiseException RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind""".split())
KERNEL32_FLOOR = {"x86": KERNEL32_OF_WINDOWS_XP, "x64": KERNEL32_OF_WINDOWS_XP_X64}
# The oldest subsystem version each may state: XP is 5.1 (the x86 build says 4.0), XP x64 5.2.
SUBSYSTEM_FLOOR = {"x86": (5, 1), "x64": (5, 2)}
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPATIBLE = 0x20, 0x40, 0x100
# Guards against a hang only: a build of the two binaries takes seconds.
BUILD_TIMEOUT = 1800
# The Microsoft attribute that holds an RFC 3161 time stamp in an Authenticode signature.
TIME_STAMP_ATTRIBUTE = "1.3.6.1.4.1.311.3.3.1"


def run(args, timeout=600, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=timeout,
                          **kwargs)


def checked(args, **kwargs) -> str:
    result = run(args, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{args} exited {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


def project_version() -> str:
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)


def copy_tree(destination: Path):
    """The files as git would commit them, as they stand, without anything a build left."""
    listing = checked(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                      cwd=ROOT)
    for name in filter(None, listing.split("\0")):
        source = ROOT / name
        if source.exists():
            (destination / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, destination / name)


def build_shipped(source: Path, build: Path, env) -> dict:
    """Both trees, build/x86 and build/x64, each with what it ships; the bytes by zip name."""
    shutil.rmtree(build, ignore_errors=True)
    for platform, toolchain in TOOLCHAINS.items():
        targets = ["tovrik"] + (["tovrik-check"] if platform == "x86" else [])
        checked(["cmake", "-S", source, "-B", build / platform, "-DCMAKE_BUILD_TYPE=Release",
                 f"-DCMAKE_TOOLCHAIN_FILE={source / 'cmake' / toolchain}"],
                env=env, timeout=BUILD_TIMEOUT)
        checked(["cmake", "--build", build / platform, "-j", str(os.cpu_count()), "--target",
                 *targets], env=env, timeout=BUILD_TIMEOUT)
    return {binary.name: (build / binary.platform / binary.file).read_bytes()
            for binary in SHIPPED}


def pe_header(data: bytes) -> dict:
    """The fields of a PE file's headers that the release states, read as Windows reads them."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    subsystem_version = struct.unpack_from("<HH", data, optional + 48)
    characteristics = struct.unpack_from("<H", data, optional + 70)[0]
    return {"machine": machine, "magic": magic, "subsystem version": subsystem_version,
            "DllCharacteristics": characteristics}


def describe_difference(a: bytes, b: bytes) -> str:
    offsets = [i for i, (x, y) in enumerate(zip(a, b)) if x != y]
    return (f"sizes {len(a)} and {len(b)}, {len(offsets)} bytes differ"
            + (f", first at 0x{offsets[0]:x}" if offsets else ""))


class ReproducibleBuild(unittest.TestCase):
    """Two clean builds: this checkout in build/repro-a, with no SOURCE_DATE_EPOCH; and a copy of
    the tree elsewhere, at a path of another length, built in a folder named otherwise, with the
    commit's time in SOURCE_DATE_EPOCH (what tools/package exports)."""

    @classmethod
    def setUpClass(cls):
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)
        cls.build_a = ROOT / "build" / "repro-a"
        cls.a = build_shipped(ROOT, cls.build_a, env)
        cls.built_a = {binary.name: cls.build_a / binary.platform / binary.file
                       for binary in SHIPPED}
        cls.elsewhere = Path(tempfile.mkdtemp(prefix="tovrik-repro-"))
        source = cls.elsewhere / "a" / "longer" / "checkout"
        copy_tree(source)
        env["SOURCE_DATE_EPOCH"] = checked(["git", "log", "-1", "--format=%ct"], cwd=ROOT).strip()
        cls.b = build_shipped(source, cls.elsewhere / "other-b", env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.elsewhere, ignore_errors=True)

    def test_two_builds_at_other_paths_give_the_same_bytes(self):
        for name in NAMES:
            with self.subTest(name):
                self.assertTrue(self.a[name] == self.b[name],
                                describe_difference(self.a[name], self.b[name]))

    def test_the_wine_suites_test_the_shipped_bytes(self):
        for binary in SHIPPED:
            with self.subTest(binary.name):
                path = BUILDS[binary.platform] / binary.file
                tested = path.read_bytes()
                self.assertTrue(tested == self.a[binary.name],
                                f"{path} is not what the tree builds (run tools/build): "
                                + describe_difference(tested, self.a[binary.name]))

    def test_each_is_built_for_its_machine_and_the_oldest_windows_it_names(self):
        for binary in SHIPPED:
            with self.subTest(binary.name):
                header = pe_header(self.a[binary.name])
                self.assertEqual(f"0x{header['machine']:x}", f"0x{binary.machine:x}")
                self.assertEqual(header["magic"], 0x20B if binary.platform == "x64" else 0x10B)
                self.assertLessEqual(header["subsystem version"],
                                     SUBSYSTEM_FLOOR[binary.platform])

    def test_both_dlls_export_the_seven_functions_undecorated(self):
        for binary in DLLS:
            with self.subTest(binary.name):
                headers = self.headers(binary)
                table = headers.split("[Ordinal/Name Pointer] Table")[1]
                self.assertEqual(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", table, re.M), EXPORTS)

    def test_only_system_dlls_are_imported(self):
        for binary in SHIPPED:
            with self.subTest(binary.name):
                self.assertEqual(re.findall(r"DLL Name: (\S+)", self.headers(binary)),
                                 ["KERNEL32.dll", "msvcrt.dll"])

    def test_the_dlls_import_nothing_newer_than_windows_xp(self):
        for binary in DLLS:
            with self.subTest(binary.name):
                kernel32 = (self.headers(binary).split("DLL Name: KERNEL32.dll")[1]
                            .split("DLL Name:")[0])
                imported = set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", kernel32, re.M))
                self.assertIn("CreateProcessA", imported)  # the listing was read
                self.assertEqual(imported - KERNEL32_FLOOR[binary.platform], set())

    def test_what_ships_asks_for_aslr_and_dep(self):
        for binary in SHIPPED:
            with self.subTest(binary.name):
                wanted = DYNAMIC_BASE | NX_COMPATIBLE
                if binary.platform == "x64":
                    wanted |= HIGH_ENTROPY_VA
                flags = pe_header(self.a[binary.name])["DllCharacteristics"]
                self.assertEqual(flags & wanted, wanted, f"0x{flags:x}")

    def test_what_ships_has_no_symbols_and_no_debug_sections(self):
        for binary in SHIPPED:
            with self.subTest(binary.name):
                path = self.built_a[binary.name]
                objdump = TOOLS[binary.platform] + "objdump"
                self.assertIn("no symbols", checked([objdump, "--syms", path]))
                sections = re.findall(r"^\s*\d+\s+(\S+)", checked([objdump, "-h", path]), re.M)
                self.assertIn(".text", sections)
                self.assertEqual([s for s in sections if s.startswith(".debug")], [])

    def headers(self, binary) -> str:
        return checked([TOOLS[binary.platform] + "objdump", "-p", self.built_a[binary.name]])


class TimeStampServer:
    """An RFC 3161 time-stamp server on the loopback address, answering with openssl ts under a
    root of its own, and counting the requests."""

    def __init__(self, folder: Path):
        self.folder = folder
        folder.mkdir()
        make_certificate(folder / "root", "TOVRIK test time-stamp root", ca=True)
        checked(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
                 "/CN=TOVRIK test time stamps", "-keyout", folder / "tsa.key", "-out",
                 folder / "tsa.csr"])
        (folder / "tsa.ext").write_text("extendedKeyUsage=critical,timeStamping\n"
                                        "keyUsage=critical,digitalSignature\n")
        checked(["openssl", "x509", "-req", "-in", folder / "tsa.csr", "-CA",
                 folder / "root.pem", "-CAkey", folder / "root.key", "-set_serial", "2",
                 "-days", "2", "-extfile", folder / "tsa.ext", "-out", folder / "tsa.pem"])
        (folder / "serial").write_text("01\n")
        (folder / "tsa.cnf").write_text(
            "[tsa]\ndefault_tsa = here\n[here]\n"
            f"serial = {folder / 'serial'}\nsigner_digest = sha256\n"
            "default_policy = 1.2.3.4.1\ndigests = sha256\ness_cert_id_alg = sha256\n")
        self.requests = 0
        server = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                server.requests += 1
                (folder / "query.tsq").write_bytes(query)
                checked(["openssl", "ts", "-reply", "-config", folder / "tsa.cnf", "-queryfile",
                         folder / "query.tsq", "-signer", folder / "tsa.pem", "-inkey",
                         folder / "tsa.key", "-chain", folder / "root.pem", "-out",
                         folder / "reply.tsr"])
                reply = (folder / "reply.tsr").read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.httpd = HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


def make_certificate(stem: Path, name: str, ca=False):
    """A throw-away self-signed certificate, stem.pem, and its key without a password, stem.key."""
    usage = (["-addext", "keyUsage=critical,keyCertSign"] if ca else
             ["-addext", "keyUsage=critical,digitalSignature",
              "-addext", "extendedKeyUsage=codeSigning"])
    checked(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             f"/CN={name}", *usage, "-keyout", f"{stem}.key", "-out", f"{stem}.pem"])


class Package(unittest.TestCase):
    """tools/package, unsigned, then signed with a throw-away certificate, without and with a
    time stamp; each writes into a folder of the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="tovrik-package-test-"))
        make_certificate(cls.work / "signer", "TOVRIK test signer")
        cls.zip_name = f"tovrik-{project_version()}.zip"
        cls.unsigned_output = cls.package("unsigned")
        cls.unsigned = cls.unpack("unsigned")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def package(cls, folder, **settings) -> str:
        env = {k: v for k, v in os.environ.items() if not k.startswith("TOVRIK_SIGN_")}
        env.update(settings)
        result = run([ROOT / "tools" / "package", cls.work / folder], env=env,
                     timeout=BUILD_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError(f"tools/package exited {result.returncode}:\n"
                                 f"{result.stdout}{result.stderr}")
        return result.stdout

    @classmethod
    def unpack(cls, folder) -> Path:
        unpacked = cls.work / folder / "unpacked"
        with zipfile.ZipFile(cls.work / folder / cls.zip_name) as archive:
            archive.extractall(unpacked)
        return unpacked

    def signing_settings(self, **more):
        return {"TOVRIK_SIGN_CERT": str(self.work / "signer.pem"),
                "TOVRIK_SIGN_KEY": str(self.work / "signer.key"), **more}

    def assertHashesListed(self, unpacked: Path):
        """SHA256SUMS names the three binaries, in sha256sum's form, with the hashes of the bytes
        shipped beside it; and sha256sum -c, as the README tells, agrees."""
        expected = "".join(f"{hashlib.sha256((unpacked / name).read_bytes()).hexdigest()}  {name}\n"
                           for name in NAMES)
        self.assertEqual((unpacked / "SHA256SUMS").read_text(), expected)
        self.assertEqual(checked(["sha256sum", "-c", "SHA256SUMS"], cwd=unpacked),
                         "".join(f"{name}: OK\n" for name in NAMES))

    def verify(self, path: Path, *trust) -> str:
        return checked(["osslsigncode", "verify", "-in", path, "-CAfile", self.work / "signer.pem",
                        *trust])

    def assertSignedOverTheShippedBuild(self, unpacked: Path):
        for name in NAMES:
            with self.subTest(name):
                report = self.verify(unpacked / name)
                self.assertIn("Message digest algorithm  : SHA256", report)
                self.assertIn("Subject: /CN=TOVRIK test signer", report)
                # Without its signature, a signed binary is the reproducible build again.
                stripped = unpacked.parent / f"{name.replace('/', '-')}.stripped"
                checked(["osslsigncode", "remove-signature", "-in", unpacked / name, "-out",
                         stripped])
                self.assertTrue(stripped.read_bytes() == (self.unsigned / name).read_bytes())
        self.assertHashesListed(unpacked)

    def signature_attributes(self, path: Path) -> str:
        signature = self.work / (path.relative_to(self.work).as_posix().replace("/", "-") +
                                 ".p7.pem")
        checked(["osslsigncode", "extract-signature", "-pem", "-in", path, "-out", signature])
        return checked(["openssl", "asn1parse", "-in", signature])

    def test_unsigned_package_holds_the_reproducible_build_and_the_guide(self):
        self.assertIn("are not signed", self.unsigned_output)
        with zipfile.ZipFile(self.work / "unsigned" / self.zip_name) as archive:
            self.assertEqual(archive.namelist(), [*NAMES, *INCLUDES, "README.md", "CHANGELOG.md",
                                                  "LICENSE", "BUILDINFO.txt", "SHA256SUMS"])
        for binary in SHIPPED:
            with self.subTest(binary.name):
                built = BUILDS[binary.platform] / binary.file
                self.assertTrue((self.unsigned / binary.name).read_bytes() == built.read_bytes(),
                                f"the package's {binary.name} is not {built}")
                self.assertNotEqual(run(["osslsigncode", "verify", "-in",
                                         self.unsigned / binary.name]).returncode, 0)
        self.assertEqual((self.unsigned / "README.md").read_bytes(),
                         (ROOT / "README.md").read_bytes())
        for name in INCLUDES:
            self.assertEqual((self.unsigned / name).read_bytes(),
                             (ROOT / "installers" / name).read_bytes(), name)
        licence = (self.unsigned / "LICENSE").read_text()
        self.assertTrue(licence.startswith("MIT License\n"), licence[:80])
        self.assertHashesListed(self.unsigned)

    def test_changelog_says_what_this_version_changed(self):
        changes = (self.unsigned / "CHANGELOG.md").read_text()
        self.assertIn(f"\n## {project_version()}\n", changes)

    def test_buildinfo_names_the_toolchain_and_the_commit(self):
        def first_line(*command):
            return checked(command).splitlines()[0]
        commit = checked(["git", "rev-parse", "HEAD"], cwd=ROOT).strip()
        dirty = " and changes not committed" if checked(["git", "status", "--porcelain"],
                                                         cwd=ROOT) else ""
        self.assertEqual((self.unsigned / "BUILDINFO.txt").read_text().splitlines(), [
            f"tovrik {project_version()}",
            f"commit {commit}{dirty}",
            *(f"compiler {p} {first_line(TOOLS[p] + 'g++', '--version')}" for p in TOOLS),
            *(f"binutils {p} {first_line(TOOLS[p] + 'ld', '--version')}" for p in TOOLS),
            f"cmake {first_line('cmake', '--version')}",
            f"debian {Path('/etc/debian_version').read_text().strip()}",
        ])

    def test_symbols_zip_holds_the_same_code_with_its_symbols(self):
        symbols_zip = self.work / "unsigned" / self.zip_name.replace(".zip", "-symbols.zip")
        unpacked = self.work / "unsigned" / "symbols"
        with zipfile.ZipFile(symbols_zip) as archive:
            self.assertEqual(archive.namelist(), [*NAMES, "BUILDINFO.txt"])
            archive.extractall(unpacked)
        self.assertEqual((unpacked / "BUILDINFO.txt").read_bytes(),
                         (self.unsigned / "BUILDINFO.txt").read_bytes())
        for binary in SHIPPED:
            name, tools = binary.name, TOOLS[binary.platform]
            with self.subTest(name):
                self.assertNotIn("no symbols", checked([tools + "objdump", "--syms",
                                                        unpacked / name]))
                sections = checked([tools + "objdump", "-h", unpacked / name])
                self.assertIn(".debug_info", sections)
                for section in (".text", ".rdata", ".data"):
                    code = [unpacked.parent / f"{name.replace('/', '-')}.{variant}{section}"
                            for variant in ("shipped", "symbols")]
                    for source, out in zip((self.unsigned / name, unpacked / name), code):
                        checked([tools + "objcopy", "-O", "binary", "-j", section, source, out])
                    self.assertTrue(code[0].read_bytes() == code[1].read_bytes(),
                                    f"{section} differs")

    def test_signed_package_without_a_time_stamp(self):
        output = self.package("signed", **self.signing_settings())
        self.assertIn("verified the signatures (no time stamp)", output)
        signed = self.unpack("signed")
        self.assertSignedOverTheShippedBuild(signed)
        for name in NAMES:
            self.assertNotIn(TIME_STAMP_ATTRIBUTE, self.signature_attributes(signed / name))

    def test_signed_package_time_stamped_by_the_given_server(self):
        server = TimeStampServer(self.work / "tsa")
        self.addCleanup(server.close)
        output = self.package("stamped",
                              **self.signing_settings(TOVRIK_SIGN_TIMESTAMP_URL=server.url))
        self.assertIn(f"time-stamped by {server.url}", output)
        self.assertEqual(server.requests, len(SHIPPED))
        stamped = self.unpack("stamped")
        self.assertSignedOverTheShippedBuild(stamped)
        for name in NAMES:
            with self.subTest(name):
                self.assertIn(TIME_STAMP_ATTRIBUTE, self.signature_attributes(stamped / name))
                # osslsigncode verify succeeds whatever became of the time stamp; its report says.
                report = self.verify(stamped / name, "-TSA-CAfile", self.work / "tsa" / "root.pem")
                self.assertIn("Timestamp Server Signature verification: ok", report)

    def test_half_given_signing_settings_stop_it_before_it_builds(self):
        cases = {
            "a certificate without a key": dict(TOVRIK_SIGN_CERT=str(self.work / "signer.pem")),
            "a key without a certificate": dict(TOVRIK_SIGN_KEY=str(self.work / "signer.key")),
            "a time-stamp server without a key":
                dict(TOVRIK_SIGN_TIMESTAMP_URL="http://127.0.0.1:9"),
            "a key file that is not there": self.signing_settings(
                TOVRIK_SIGN_KEY=str(self.work / "missing.key")),
        }
        for what, settings in cases.items():
            with self.subTest(what):
                env = {k: v for k, v in os.environ.items() if not k.startswith("TOVRIK_SIGN_")}
                result = run([ROOT / "tools" / "package", self.work / "refused"],
                             env={**env, **settings})
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertRegex(result.stderr, r"^package: .*\n$")
                self.assertNotIn("building", result.stdout)
                self.assertFalse((self.work / "refused").exists())


if __name__ == "__main__":
    unittest.main()
