"""Times whole ProcessFiles calls of the shipped TOVRIK.DLL under Wine, side by side with the floor
DLL (one listing pass and the one cmd.exe run, which no design can save), the bare baseline DLL
(one _stat32 per pair of name and directory) and the batch file that installer authors write by
hand (for /r and if exist per name), on trees of chosen shapes made on disk. With --exports it
times InstallNativeImagesW instead, beside the floor's (one listing pass and the ngen starts).
With --x64 the series runs on 64-bit Windows: the x64 DLL from the 64-bit host beside the x64
floor, and the x86 DLL and floor under WoW64, each DLL as a ratio to the floor of its bitness.

    bench/bench.py [--runs N] [--csv FILE] [--shape NAME ...] [--ours DLL] [--before DLL]
                   [--exports] [--x64] [--assembly FILE] [--opens]

With --opens each DLL runs once more per shape under Wine's file trace, which counts how often
the found files were opened (NtCreateFile naming one of them).

Each shape's tree is made once; the engines then take turns, run after run, each run starting with
the next engine, so that drift of the machine falls on all of them alike. Every run's ngen log is checked against the others: a faster
engine that queued other files would be no result. Times are the host's own measure of the call
(or of the peer's cmd.exe run) in a fresh process, without Wine's start-up."""

import argparse
import csv
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUILD = HERE.parent / "build"
WIN32 = BUILD / "win32"
WIN64 = BUILD / "win64"

# What the series runs, copied from the Windows build when it starts, so that a rebuild meanwhile
# cannot change an engine half way.
BUILT = {"ours.dll": WIN32 / "TOVRIK.DLL",
         "baseline.dll": WIN32 / "bench" / "baseline" / "TOVRIK.DLL",
         "floor.dll": WIN32 / "bench" / "floor" / "TOVRIK.DLL",
         "host.exe": WIN32 / "wine" / "host.exe",
         "time_script.exe": WIN32 / "bench" / "time_script.exe",
         "time_export.exe": WIN32 / "bench" / "time_export.exe",
         "ngen/ngen.exe": WIN32 / "wine" / "ngen" / "ngen.exe"}
# With --x64, the x64 engines and the 64-bit programs that call them, beside the x86 ones.
BUILT_X64 = {"ours-x64.dll": WIN64 / "TOVRIK.DLL",
             "floor-x64.dll": WIN64 / "bench" / "floor" / "TOVRIK.DLL",
             "x64/host.exe": WIN64 / "wine" / "host.exe",
             "x64/time_export.exe": WIN64 / "bench" / "time_export.exe"}
EXPORTS = False  # --exports: the installer export's shapes and engines
OPENS = False  # --opens: one traced run more per DLL, counting the opens of the found files
# What each found name holds: a real AnyCPU assembly, built by mcs when the series starts (or
# the one --assembly names), since the installer exports read each file's headers and metadata
# and start no ngen for one that is no assembly of .NET Framework.
ASSEMBLY = b""
X64 = False  # --x64: 64-bit Windows, the x64 engines beside the x86 ones under WoW64

# Each series works in a folder of its own beside its CSV's name (its prefix, its copies of the
# programs, the tree of the shape at hand), so that two series can run at once.
WORK = PREFIX = PROGRAMS = None


def use_work(directory: Path):
    global WORK, PREFIX, PROGRAMS
    WORK = directory
    PREFIX = WORK / "prefix"
    PROGRAMS = WORK / "programs"


def program(name):
    return PROGRAMS / name


def caller(engine, name):
    """The program that calls an engine: one of its own bitness."""
    return program(("x64/" if engine.endswith("-x64") else "") + name)


def floor_of(engine):
    return "floor-x64" if engine.endswith("-x64") else "floor"

# The peer lists every directory once per name through cmd.exe: about 2 s per name over 5,000
# directories under Wine, so it runs only on the smaller shapes.
PEER_MAX_DIRECTORIES = 1000
PEER_MAX_NAMES = 100


def shape(dirs, names, found, files=4, fanout=10, tag="", unicode=0, lower=False, short=False):
    """unicode: how many of the names are not ASCII (each with a form in code page 1252 and in
    the console's 437, so that ProcessFiles can queue it); lower: the list spells every name in
    lower case, the files keep theirs; short: names of 9 characters (00042.dll), so that a list
    of 50,000 stays within the installer exports' limit of 1 MiB."""
    return dict(name=f"d{dirs}-n{names}{tag}", dirs=dirs, names=names, found=found, files=files,
                fanout=fanout, unicode=unicode, lower=lower, short=short)


# The scale series finds one name in ten: the rest are missing, which is where the designs differ;
# every found name costs one ngen start (a process, about 40 ms) whatever the design.
SHAPES = [shape(d, n, max(1, n // 10)) for d in (100, 1000, 10000) for n in (10, 100, 500)] + [
    shape(5000, 300, 30),                 # the goal's shape
    shape(1, 1, 1), shape(10, 10, 1),     # small trees: the fixed costs
    shape(1000, 100, 100, tag="-all"),    # every name found: mostly process starts
    shape(5000, 300, 30, tag="-u10", unicode=10),  # the goal's shape with non-ASCII names
    shape(100000, 10, 1, files=1, tag="-wide"),    # the peak working set of a large tree
    shape(100, 5000, 5000, tag="-all"),   # what each entry's record costs, and opens per file
    # What each entry costs, from one to 50,000 (the same 50 found from 500 on), every one found,
    # and found names spelt in another case than on disk, all in one folder.
    shape(1000, 500, 50, tag="-f50", short=True), shape(1000, 5000, 50, tag="-f50", short=True),
    shape(1000, 50000, 50, tag="-f50", short=True),
    shape(100, 50, 50, tag="-all"), shape(100, 500, 500, tag="-all"),
    shape(1, 500, 500, tag="-lower", lower=True),
]


def windows_path(path) -> str:
    return "Z:" + str(Path(path)).replace("/", "\\")


def environment(log, trace=False):
    # 32-bit Windows, as the Wine suites have it (with wine64 installed a new prefix would be
    # 64-bit), or with --x64 64-bit Windows.
    # A UTF-8 locale, without which Wine shows non-ASCII file names as ASCII; its ANSI code
    # page is 1252, the console's 437.
    env = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8", WINEPREFIX=str(PREFIX),
               WINEARCH="win64" if X64 else "win32",
               WINEDEBUG="-all,trace+file" if trace else "-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEPATH=windows_path(program("ngen")),
               TOVRIK_NGEN_LOG=windows_path(log))
    return env


def make_tree(root: Path, s, rng):
    """Directories in breadth-first fan-out up to the count, each with its filler files; found
    names placed once each, half in the first level (shallow), half in the deepest (deep)."""
    if root.exists():
        shutil.rmtree(root)
    root.mkdir(parents=True)
    levels = [[root]]
    made = 1
    while made < s["dirs"]:
        level = []
        for parent in levels[-1]:
            for k in range(s["fanout"]):
                if made >= s["dirs"]:
                    break
                child = parent / f"dir{k:02d}"
                child.mkdir()
                level.append(child)
                made += 1
        levels.append(level)
    everything = [d for level in levels for d in level]
    for directory in everything:
        for k in range(s["files"]):
            (directory / f"file{k:02d}.txt").write_bytes(b"")
    names = [f"{k:05d}.dll" if s["short"] else f"Product.Assembly{k:04d}.dll"
             for k in range(s["names"])]
    # Half the non-ASCII names among the found ones, half among the missing.
    found = rng.sample(range(s["names"]), s["found"])
    missing = [k for k in range(s["names"]) if k not in found]
    for k in found[:s["unicode"] // 2] + missing[:s["unicode"] - s["unicode"] // 2]:
        names[k] = f"Pr\u00f6d\u00fcct.Ass\u00e9mbly{k:04d}.dll"
    shallow = levels[1] if len(levels) > 1 else levels[0]
    found_files = []
    for i, k in enumerate(found):
        place = rng.choice(shallow if i % 2 == 0 else levels[-1])
        (place / names[k]).write_bytes(ASSEMBLY)
        found_files.append(windows_path(place / names[k]))
    return names, len(levels) - 1, found_files


def write_list(directory: Path, names, lower=False):
    # In the ANSI code page of the benchmark's prefix (1252), as the baseline reads a list.
    (directory / "assemblies.txt").write_bytes(
        b"".join(b"Assembly " + (n.lower() if lower else n).encode("cp1252") + b"\r\n"
                 for n in names))


def write_peer(path: Path, root: Path, names):
    lines = [b"@echo off"]
    for n in names:
        # Each name stands once in the benchmark's trees, so ngen for every copy is ngen for the
        # first one, as the DLL gives.
        lines.append(f'for /r "{windows_path(root)}" %%f in ({n}) do if exist "%%f" '
                     f'ngen install "%%f" /queue /silent'.encode())
    path.write_bytes(b"\r\n".join(lines) + b"\r\n")


def logged(log: Path):
    if not log.exists():
        return []
    lines = [line.split(b"install", 1)[-1].strip() for line in log.read_bytes().splitlines()]
    log.unlink()
    return lines


def run_wine(what, args, log, trace=False):
    """One run in a fresh process; one that fails is told of and run again, once. Traced, the
    trace (stderr) is returned as "trace"."""
    for attempt in (1, 2):
        log.unlink(missing_ok=True)
        result = subprocess.run(["wine"] + args, env=environment(log, trace), capture_output=True,
                                timeout=3600)
        out = dict(line.split(" ", 1) for line in result.stdout.decode().splitlines()
                   if " " in line)
        if result.returncode == 0 and "microseconds" in out:
            if trace:
                out["trace"] = result.stderr
            return out
        print(f"{what}: run failed ({result.returncode}): {result.stdout!r} {result.stderr!r}",
              file=sys.stderr, flush=True)
    sys.exit(f"{what}: failed twice")


def opens_of(trace: bytes, files):
    """How many NtCreateFile calls of the trace name one of the files (Windows paths, ASCII: the
    trace escapes the rest), whose backslashes the trace doubles, in any case; and how many name
    one of their folders beyond the walk's one listing of each."""
    def traced(path):
        return (b"\\??\\" + path.encode()).replace(b"\\", b"\\\\").lower()
    wanted = {traced(f) for f in files}
    folders = {traced(f.rsplit("\\", 1)[0]) for f in files}
    named = [m.group(1).lower().rstrip(b"\\")
             for m in re.finditer(rb':NtCreateFile [^\n]*? name=L"([^"]*)"', trace)]
    return (sum(1 for n in named if n in wanted),
            sum(1 for n in named if n in folders) - len(folders))


def run_dll(engine, lib: Path, roots_file: Path, log: Path, trace=False):
    out = run_wine(engine, [str(caller(engine, "host.exe")), "--measure", "--roots",
                            windows_path(roots_file), windows_path(lib / "TOVRIK.DLL")], log,
                   trace)
    return int(out["microseconds"]), int(out["peak-growth"]), logged(log), out.get("trace")


def run_export(engine, lib: Path, arguments: Path, log: Path, trace=False):
    out = run_wine(engine, [str(caller(engine, "time_export.exe")),
                            windows_path(lib / "TOVRIK.DLL"), windows_path(arguments)], log,
                   trace)
    return int(out["microseconds"]), int(out["peak-growth"]), logged(log), out.get("trace")


def run_peer(script: Path, log: Path):
    out = run_wine("peer", [str(program("time_script.exe")), windows_path(script)], log)
    return int(out["microseconds"]), None, logged(log), None


def same_files(a, b):
    """The peer's for /r joins with backslashes where the DLL joins the name with a slash; the
    installer exports name a file as it is spelt on disk, the floor as the list spells it."""
    return ([x.replace(b"/", b"\\").lower() for x in a] ==
            [x.replace(b"/", b"\\").lower() for x in b])


def bench_shape(s, runs, rng):
    work = WORK / "run"
    if work.exists():
        shutil.rmtree(work)
    tree = work / "tree"
    names, depth, found_files = make_tree(tree, s, rng)
    roots_file = work / "roots.txt"
    roots_file.write_bytes(windows_path(tree).encode() + b"\n")
    engines = {}
    dlls = ["ours", "floor"] + (["before"] if program("before.dll").exists() else [])
    if X64:
        dlls += ["ours-x64", "floor-x64"]
    # The baseline writes its script in ANSI bytes, which cmd reads in the console's code page:
    # a non-ASCII name reaches ngen as another, so it stays out where names are not ASCII.
    elif not EXPORTS and s["unicode"] == 0:
        dlls.append("baseline")
    for engine in dlls:
        lib = work / engine
        lib.mkdir()
        shutil.copy(program(engine + ".dll"), lib / "TOVRIK.DLL")
        write_list(lib, names, s["lower"])
        if EXPORTS:
            arguments = lib / "arguments.txt"
            platform = "" if engine.startswith("floor") else "--platform 32 "
            arguments.write_bytes(f'--list "{windows_path(lib / "assemblies.txt")}" {platform}'
                                  f'"{windows_path(tree)}"'.encode())
            engines[engine] = lambda trace=False, lib=lib, engine=engine, arguments=arguments: (
                run_export(engine, lib, arguments, work / "ngen.log", trace))
        else:
            engines[engine] = lambda trace=False, lib=lib, engine=engine: run_dll(
                engine, lib, roots_file, work / "ngen.log", trace)
    if (not EXPORTS and not X64 and s["dirs"] <= PEER_MAX_DIRECTORIES and
            s["names"] <= PEER_MAX_NAMES):
        script = work / "peer" / "peer.bat"
        script.parent.mkdir()
        write_peer(script, tree, names)
        engines["peer"] = lambda trace=False: run_peer(script, work / "ngen.log")
    times = {e: [] for e in engines}
    growth = {e: [] for e in engines}
    order = list(engines)
    for n in range(runs):
        queued = {}
        # Each run starts with another engine, so that none always comes first after the tree
        # was made or after the slow peer.
        for engine in order[n % len(order):] + order[:n % len(order)]:
            micros, grown, queued[engine], _ = engines[engine]()
            times[engine].append(micros / 1000.0)
            if grown is not None:
                growth[engine].append(grown)
        if len(queued["ours"]) != s["found"] or any(
                not same_files(q, queued["ours"]) for q in queued.values()):
            sys.exit(f"{s['name']}: the engines queued different files: {queued}")
    opens = {}
    folder_opens = {}
    if OPENS:
        for engine in engines:
            if engine != "peer":
                files, folders = opens_of(engines[engine](True)[3], found_files)
                opens[engine] = round(files / s["found"], 2)
                folder_opens[engine] = round(folders / s["found"], 2)
    shutil.rmtree(work)
    rows = []
    ours = statistics.median(times["ours"])
    for engine in engines:
        median = statistics.median(times[engine])
        floor = statistics.median(times[floor_of(engine)])
        rows.append(dict(
            shape=s["name"], dirs=s["dirs"], depth=depth, files_per_dir=s["files"],
            names=s["names"], found=s["found"], engine=engine, runs=runs,
            median_ms=round(median, 1), min_ms=round(min(times[engine]), 1),
            max_ms=round(max(times[engine]), 1),
            spread_pct=round(100.0 * (max(times[engine]) - min(times[engine])) / median, 1),
            ratio_to_ours=round(median / ours, 2), ratio_to_floor=round(median / floor, 3),
            peak_growth_kb=(round(statistics.median(growth[engine]) / 1024)
                            if growth[engine] else ""),
            opens_per_found=opens.get(engine, ""),
            folder_opens_per_found=folder_opens.get(engine, "")))
    return rows


def print_table(rows, out=sys.stdout):
    """Per shape: each engine's median and spread, its time over the floor's, and its peak
    growth; the table's ratios are those of one series, run side by side."""
    by_shape = {}
    for r in rows:
        by_shape.setdefault(r["shape"], {})[r["engine"]] = r
    head = (f"{'shape':<18}{'dirs':>7}{'names':>6}{'found':>6}  {'engine':<9}{'median ms':>18}"
            f"{'÷ floor':>9}{'÷ ours':>8}{'peak KB':>9}{'opens':>7}{'folder':>7}")
    print(head, file=out)
    print("-" * len(head), file=out)
    for name, engines in by_shape.items():
        o = engines["ours"]
        for engine, r in engines.items():
            print(f"{name:<18}{o['dirs']:>7}{o['names']:>6}{o['found']:>6}  {engine:<9}"
                  f"{r['median_ms']:>10.1f} ±{r['spread_pct'] / 2:>4.1f}%"
                  f"{r['ratio_to_floor']:>9.3f}{r['ratio_to_ours']:>8.2f}"
                  f"{r['peak_growth_kb']:>9}{r['opens_per_found']:>7}"
                  f"{r['folder_opens_per_found']:>7}", file=out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="runs of each engine per shape")
    parser.add_argument("--csv", type=Path, default=BUILD / "bench" / "results.csv")
    parser.add_argument("--shape", action="append", help="only these shapes (by name)")
    parser.add_argument("--ours", type=Path, default=BUILT["ours.dll"],
                        help="the DLL to measure as ours (an earlier build, for a before table)")
    parser.add_argument("--before", type=Path,
                        help="an earlier build, measured in the same series beside ours")
    parser.add_argument("--exports", action="store_true",
                        help="time InstallNativeImagesW (and the floor's) in place of ProcessFiles")
    parser.add_argument("--x64", action="store_true",
                        help="on 64-bit Windows, the x64 DLL and floor beside the x86 ones")
    parser.add_argument("--assembly", type=Path,
                        help="the file each found name holds, in place of a small library "
                             "(a large one: its metadata read in more pages)")
    parser.add_argument("--opens", action="store_true",
                        help="count the opens of the found files in one traced run per DLL")
    args = parser.parse_args()
    global EXPORTS, X64, OPENS
    EXPORTS = args.exports
    X64 = args.x64
    OPENS = args.opens
    shapes = [s for s in SHAPES if not args.shape or s["name"] in args.shape]
    use_work(BUILD / "bench" / args.csv.stem)
    engines = dict(BUILT, **{"ours.dll": args.ours}, **(BUILT_X64 if X64 else {}))
    if args.before:
        engines["before.dll"] = args.before
    shutil.rmtree(PROGRAMS, ignore_errors=True)
    for copy, built in engines.items():
        if not built.exists():
            sys.exit(f"missing {built}: run tools/build first")
        program(copy).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(built, program(copy))
    global ASSEMBLY
    source = PROGRAMS / "assembly.cs"
    source.write_text("namespace Product { public static class Part { } }\n")
    subprocess.run(["mcs", "-nologo", "-deterministic", "-target:library", "-platform:anycpu",
                    f"-out:{PROGRAMS / 'Assembly.dll'}", str(source)], check=True)
    ASSEMBLY = (args.assembly or PROGRAMS / "Assembly.dll").read_bytes()
    env = environment(WORK / "unused.log")
    PREFIX.mkdir(parents=True, exist_ok=True)
    # One lasting server for the whole series, so that no run pays for starting it or Wine's
    # services; they start here, apart from the runs, whose output pipes they would hold open.
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The framework's ngen, where the exports start it by full path: the stand-in that logs.
    framework = PREFIX / "drive_c" / "windows" / "Microsoft.NET" / "Framework" / "v4.0.30319"
    framework.mkdir(parents=True, exist_ok=True)
    shutil.copy(program("ngen/ngen.exe"), framework / "ngen.exe")
    started = time.monotonic()
    rows = []
    try:
        for s in shapes:
            t = time.monotonic()
            rows += bench_shape(s, args.runs, random.Random(s["name"]))
            print(f"{s['name']}: {time.monotonic() - t:.0f} s", file=sys.stderr, flush=True)
            # Written after every shape, so that a series stopped part way keeps what it had.
            with open(args.csv, "w", newline="") as f:
                writer = csv.DictWriter(f, fieldnames=list(rows[0]))
                writer.writeheader()
                writer.writerows(rows)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
    print(f"Wine {subprocess.run(['wine', '--version'], capture_output=True, text=True).stdout.strip()}"
          f", {args.runs} runs per engine, median ± half the spread"
          f"{'; InstallNativeImagesW' if EXPORTS else '; ProcessFiles'}"
          f"{'; 64-bit Windows, each ÷ the floor of its bitness' if X64 else ''}")
    print_table(rows)
    print(f"\n{len(shapes)} shapes in {time.monotonic() - started:.0f} s; CSV: {args.csv}")


if __name__ == "__main__":
    main()
