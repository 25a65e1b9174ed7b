"""Times what confirming costs an install, beside the runs it confirms, in the same calls:
InstallNativeImagesW of the shipped TOVRIK.DLL under Wine on 64-bit Windows, for products of 5 and
of 500 assemblies, on one platform (--platform 32) and on both (--platform all). Once an install's
runs are done the DLL asks each platform's ngen once what it holds; the series times that part of
each call against the runs before it.

    bench/confirm_bench.py [--runs N] [--csv FILE] [--others N] [--before DLL]

The framework's ngen is the stand-in tests/e2e/programs/framework_ngen.cpp, planted under
Framework and Framework64 (each of its bitness), which keeps the roots its installs give it and
answers display from them in ngen's published form. Before each call it holds the roots of other
products as a machine's native image cache does (--others, 2,000 by default, as made), so that
each display lists a machine's worth besides the product's. The stand-in logs the machine's
performance counter as each run ends, and time_export.exe the counter at the call's start and
end: the runs are the call's start to the last install's end, confirming is the rest of the call
(the displays, their reading and the report's lines). Each shape's table row gives the medians of
both, confirming ÷ the runs, and confirming a platform. With --before, an earlier DLL's whole
call runs beside ours, run for run, each run starting with the next engine, as a check that
the rest of the call costs the same."""

import argparse
import csv
import json
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = ROOT / "build"
WIN32 = BUILD / "win32"
WIN64 = BUILD / "win64"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import assemblies  # noqa: E402  (mcs builds the product's assembly)

WORK = BUILD / "bench-confirm"
PREFIX = WORK / "prefix"
SIZES = (5, 500)
CHOICES = {"32": 1, "all": 2}  # --platform, and the platforms it asks on 64-bit Windows
FOLDERS = {32: "Framework", 64: "Framework64"}
STAND_INS = {32: WIN32 / "wine" / "framework_ngen.exe", 64: WIN64 / "wine" / "framework_ngen.exe"}


def windows_path(path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def environment():
    return dict(os.environ, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8", WINEPREFIX=str(PREFIX),
                WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


def framework(platform) -> Path:
    return PREFIX / "drive_c" / "windows" / "Microsoft.NET" / FOLDERS[platform] / "v4.0.30319"


def plant(log: Path, others: int):
    """The stand-in under each framework, its log, and the other products' roots it holds."""
    roots = "".join(f"0 C:\\Program Files\\Other {i // 20}\\Other.Assembly{i}.dll\n"
                    for i in range(others))
    for platform, stand_in in STAND_INS.items():
        folder = framework(platform)
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(stand_in, folder / "ngen.exe")
        (folder / "stand-in.cfg").write_text(f"log={windows_path(log)}\n", encoding="utf-8")
        (folder / "roots.txt").write_text(roots, encoding="utf-8")


def product(size: int) -> Path:
    folder = WORK / f"product-{size}"
    if not folder.exists():
        folder.mkdir(parents=True)
        for i in range(size):
            assemblies.copy("anycpu", folder / f"Product.Assembly{i:04d}.dll")
        (folder / "assemblies.txt").write_bytes(
            b"".join(f"Assembly Product.Assembly{i:04d}.dll\r\n".encode() for i in range(size)))
    return folder


def run(engine: Path, folder: Path, choice: str, log: Path, others: int):
    """One call: its microseconds, the runs' and confirming's milliseconds by the machine's
    counter, its installs and its displays as the stand-in logged them."""
    plant(log, others)
    log.unlink(missing_ok=True)
    arguments = WORK / "arguments.txt"
    arguments.write_text(f'--platform {choice} --list "{windows_path(folder / "assemblies.txt")}" '
                         f'"{windows_path(folder)}"', encoding="utf-8")
    result = subprocess.run(["wine", str(WIN32 / "bench" / "time_export.exe"),
                             windows_path(engine), windows_path(arguments)],
                            env=environment(), capture_output=True, timeout=3600)
    out = dict(line.split(" ", 1) for line in result.stdout.decode().splitlines() if " " in line)
    if "microseconds" not in out:
        sys.exit(f"{engine}: the call failed: {result.stdout!r} {result.stderr!r}")
    runs = [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]
    installs = [r for r in runs if r["args"][:1] == ["install"]]
    displays = [r["exe"] for r in runs if r["args"][:1] == ["display"]]
    per_ms = int(out["counter-frequency"]) / 1000
    last_install = max(r["counter"] for r in installs)
    runs_ms = (last_install - int(out["counter-start"])) / per_ms
    confirm_ms = (int(out["counter-end"]) - last_install) / per_ms
    return (int(out["microseconds"]), runs_ms, confirm_ms,
            sorted((r["exe"], r["args"][1]) for r in installs), displays)


def listing_bytes(size: int, others: int) -> int:
    """What one platform's display writes for the product and the other roots: the stand-in's
    answer, as the run reads it."""
    path = len(windows_path(product(size))) + len("\\Product.Assembly0000.dll")
    queued = len(" (StatusPending) (Pri 3)\r\n")
    other = sum(len(f"C:\\Program Files\\Other {i // 20}\\Other.Assembly{i}.dll\r\n")
                for i in range(others))
    return 200 + size * (path + queued) + other


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--others", type=int, default=2000)
    parser.add_argument("--before", type=Path,
                        help="an x86 TOVRIK.DLL built before confirming, whose calls run beside")
    parser.add_argument("--csv", type=Path, default=HERE / "results" / "confirm.csv")
    args = parser.parse_args()

    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    engines = {"ours": WORK / "ours.dll"}
    shutil.copy(WIN32 / "TOVRIK.DLL", engines["ours"])
    if args.before:
        engines["before"] = WORK / "before.dll"
        shutil.copy(args.before, engines["before"])
    env = environment()
    PREFIX.mkdir(parents=True)
    # One lasting server for the series, so that no run pays for starting it.
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rows = []
    try:
        for size in SIZES:
            folder = product(size)
            for choice, platforms in CHOICES.items():
                calls = {name: [] for name in engines}
                runs_ms, confirm_ms = [], []
                seen = None
                for k in range(args.runs):
                    order = list(engines)[k % len(engines):] + list(engines)[:k % len(engines)]
                    for name in order:
                        us, ran, confirmed, installs, displays = run(
                            engines[name], folder, choice, WORK / f"{name}.jsonl", args.others)
                        calls[name].append(us / 1000)
                        if len(installs) != size * platforms or installs != (seen or installs):
                            sys.exit(f"{name}: other installs than {size} on {platforms}")
                        seen = installs
                        if len(displays) != (platforms if name == "ours" else 0):
                            sys.exit(f"{name}: {len(displays)} displays on {platforms} platforms")
                        if name == "ours":
                            runs_ms.append(ran)
                            confirm_ms.append(confirmed)
                ran = statistics.median(runs_ms)
                confirmed = statistics.median(confirm_ms)
                row = {"assemblies": size, "platforms": platforms,
                       "runs_ms": round(ran, 1), "confirm_ms": round(confirmed, 1),
                       "confirm_over_runs": round(confirmed / ran, 4),
                       "confirm_ms_per_platform": round(confirmed / platforms, 1),
                       "confirm_spread": round((max(confirm_ms) - min(confirm_ms)) / 2 / confirmed,
                                               3),
                       "call_ms": round(statistics.median(calls["ours"]), 1),
                       "listing_bytes": listing_bytes(size, args.others)}
                if args.before:
                    row["before_call_ms"] = round(statistics.median(calls["before"]), 1)
                rows.append(row)
                print(row, file=sys.stderr, flush=True)
                args.csv.parent.mkdir(parents=True, exist_ok=True)
                with open(args.csv, "w", newline="") as f:
                    writer = csv.DictWriter(f, fieldnames=list(rows[-1]))
                    writer.writeheader()
                    writer.writerows(rows)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
    print("| assemblies | platforms | the runs (ms) | confirming (ms) | confirming ÷ the runs | "
          "a platform (ms) | its spread | a listing (KB) |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r['assemblies']} | {r['platforms']} | {r['runs_ms']:.0f} | "
              f"{r['confirm_ms']:.0f} | {r['confirm_over_runs']:.3f} | "
              f"{r['confirm_ms_per_platform']:.0f} | ±{r['confirm_spread'] * 100:.0f}% | "
              f"{r['listing_bytes'] / 1024:.0f} |")
    version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    print(f"Wine {version}", file=sys.stderr)


if __name__ == "__main__":
    main()
