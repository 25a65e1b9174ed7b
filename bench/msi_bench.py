"""Times whole MSI installs and removals under Wine's msiexec, of a package with the release's
include (the scheduling action and the deferred ones) beside the same package without it, so that
what the actions cost is seen against what msiexec itself costs for the same files.

    bench/msi_bench.py [--runs N] [--size FILES ...] [--csv FILE] [--ours DLL] [--floor DLL]
                       [--before DLL] [--logged] [--counts]

Each package holds FILES files in 50 components, each component in a folder of its own: one real
assembly (built by mcs) and the list naming it in the first, and small HTML pages for the rest,
built by wixl with the types made up for as the MSI suite does (installers/fix-types.sh). The
stand-in ngen is planted where the framework keeps it, so each install and removal starts one
ngen. Runs take turns (each run starting with the next package), each an install and then a
removal, timed from msiexec's start to its end, with one lasting wineserver for the series.
Beside them, "idle" is the package with the include but without its property: the scheduling
action starts, reads no line and schedules nothing, which is what Wine's custom action server
costs before any work of the DLL's, and "floor" the package with the floor's DLL
(bench/msi_floor.cpp: the same actions with only what a custom action's rules leave no design to
save, the File table read one fetch a row among them). With --before, the same package carrying an
earlier build of the DLL runs beside ours. With --logged
each run writes msiexec's verbose log (slower, and what it costs is in the times), from which the
time between the scheduling action's start and its end is read. With --counts, after the timed
runs, one install and one removal of each package with a DLL runs again under Wine's msi, file
and process traces, from which the calls each package's actions made are counted (counts.csv
beside the CSV)."""

import argparse
import csv
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = ROOT / "build"
WIN32 = BUILD / "win32"
INCLUDE = ROOT / "installers" / "tovrik-native-images.wxi"
FIX_TYPES = ROOT / "tests" / "e2e" / "installers" / "fix-types.sh"
COMPONENTS = 50

WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Bench {kind} {files}" Version="1.0.0" Manufacturer="Tovrik Bench"
           UpgradeCode="{upgrade}" Language="1033">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" />
    <Media Id="1" Cabinet="bench.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Bench {kind} {files}">
{components}
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1">
{refs}
    </Feature>
{actions}
  </Product>
</Wix>
"""
ACTIONS = """    <Property Id="TovrikNativeImages"
              Value="--list &quot;[INSTALLDIR]assemblies.txt&quot; &quot;[INSTALLDIR]&quot;" />
    <?include tovrik-native-images.wxi ?>"""


def windows_path(path) -> str:
    return "Z:" + str(Path(path)).replace("/", "\\")


def guid(kind, files, component):
    # Distinct for each package and component, the same from one series to the next.
    return f"{zlib.crc32(f'{kind} {files}'.encode()):08x}-0000-4000-8000-{component:012x}"


def build_package(work: Path, kind: str, files: int, dll: Path, assembly: Path) -> Path:
    source = work / f"{kind}-{files}"
    shutil.rmtree(source, ignore_errors=True)
    source.mkdir(parents=True)
    shutil.copy(assembly, source / "App.dll")
    (source / "assemblies.txt").write_bytes(b"Assembly App.dll\r\n")
    names = ["App.dll", "assemblies.txt"] + [f"page{i}.html" for i in range(files - 2)]
    index = {n: i for i, n in enumerate(names)}
    for name in names[2:]:
        (source / name).write_text(f"<html><body>{name}</body></html>\n")
    components, refs = [], []
    pages = names[2:]
    for c in range(COMPONENTS):
        # The assembly and its list in the first component, the pages dealt round.
        mine = names[:2] * (c == 0) + pages[c::COMPONENTS]
        key = ' KeyPath="yes"'
        entries = "\n".join(f'              <File Id="f{index[n]}" Source="{n}"'
                            f'{key if i == 0 else ""} />' for i, n in enumerate(mine))
        body = (f'            <Component Id="c{c}" Guid="{guid(kind, files, c)}">\n{entries}\n'
                f'            </Component>')
        if c == 0:
            components.append(body)
        else:
            components.append(f'          <Directory Id="d{c}" Name="part{c}">\n{body}\n'
                              f'          </Directory>')
        refs.append(f'      <ComponentRef Id="c{c}" />')
    upgrade = guid(kind, files, 0xFFFF)
    wxs = WXS.format(kind=kind, files=files, upgrade=upgrade, components="\n".join(components),
                     refs="\n".join(refs), actions=ACTIONS if kind != "without" else "")
    if kind == "idle":
        wxs = re.sub(r'\s*<Property Id="TovrikNativeImages".*?/>', "", wxs, flags=re.S)
    (source / "bench.wxs").write_text(wxs, encoding="utf-8")
    if kind != "without":
        (source / "x86").mkdir()
        shutil.copy(dll, source / "x86" / "TOVRIK.DLL")
        (source / INCLUDE.name).write_text(
            INCLUDE.read_text(encoding="utf-8").replace("$(sys.BUILDARCH)", "x86"),
            encoding="utf-8")
    subprocess.run(["wixl", "-o", "bench.msi", "bench.wxs"], cwd=source, check=True,
                   capture_output=True)
    if kind != "without":
        subprocess.run(["sh", str(FIX_TYPES), "bench.msi"], cwd=source, check=True)
    return source / "bench.msi"


def msiexec(env, args, log=None):
    extra = ["/l*v", windows_path(log)] if log else []
    started = time.monotonic()
    result = subprocess.run(["wine", "msiexec", *args, "/qn", *extra], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        sys.exit(f"msiexec {' '.join(args)} gave {result.returncode}")
    return elapsed


def action_seconds(log: Path, action: str):
    """The time between an action's start and its end in a verbose log (whole seconds there)."""
    text = log.read_text(encoding="latin-1") if log.exists() else ""
    stamps = re.findall(rf"Action (?:start|ended) (\d+):(\d+):(\d+): {action}\.", text)
    if len(stamps) < 2:
        return None
    seconds = [int(h) * 3600 + int(m) * 60 + int(s) for h, m, s in stamps[:2]]
    return seconds[1] - seconds[0]


TRACE = "+pid,+msi,+file,+process,+rpc"


def traced_counts(env, args, product):
    """What one msiexec run's DLL actions did, from its trace: the custom action server is the
    process that calls the DLL's functions (__wine_msi_call_dll_function), and only its lines
    count. Calls are its calls into msiexec's process (each I_RpcSendReceive), fetches the
    MsiViewFetch calls among them. Listings and lookups are FindFirstFileExW calls below the
    product's folder (a listing names a wildcard), so that those Wine's own process start makes of
    the ngen's path do not."""
    counts = {"dll_calls": 0, "calls": 0, "fetches": 0, "processes": 0, "listings": 0,
              "lookups": 0}
    server = None
    run = subprocess.Popen(["wine", "msiexec", *args, "/qn"], env=dict(env, WINEDEBUG=TRACE),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, errors="replace")
    for line in run.stderr:
        pid = line.split(":", 1)[0]
        if "trace:msi:__wine_msi_call_dll_function" in line:
            server = pid
        if pid != server:
            continue
        if "trace:msi:__wine_msi_call_dll_function" in line:
            counts["dll_calls"] += 1
        elif "trace:rpc:I_RpcSendReceive" in line:
            counts["calls"] += 1
        elif "trace:msi:MsiViewFetch" in line:
            counts["fetches"] += 1
        elif "trace:process:CreateProcessInternalW started process" in line:
            counts["processes"] += 1
        elif "trace:file:FindFirstFileExW" in line and product in line:
            name = line.split('L"', 1)[1].split('"', 1)[0]
            counts["listings" if name.endswith("*") else "lookups"] += 1
    if run.wait() != 0:
        sys.exit(f"msiexec {' '.join(args)} gave {run.returncode} under the trace")
    return counts


def spread(values):
    median = statistics.median(values)
    return (max(values) - min(values)) / 2 / median if median else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, action="append", help="files in the package")
    parser.add_argument("--csv", type=Path, default=BUILD / "bench" / "msi.csv")
    parser.add_argument("--ours", type=Path, default=WIN32 / "TOVRIK.DLL")
    parser.add_argument("--floor", type=Path, default=WIN32 / "bench" / "msi-floor" / "TOVRIK.DLL")
    parser.add_argument("--before", type=Path, help="an earlier build, beside ours")
    parser.add_argument("--logged", action="store_true", help="msiexec's verbose log each run")
    parser.add_argument("--counts", action="store_true", help="the actions' calls, traced once")
    args = parser.parse_args()
    sizes = args.size or [50, 500, 5000]
    work = BUILD / "bench" / args.csv.stem
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    prefix = work / "prefix"
    env = dict(os.environ, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8", WINEPREFIX=str(prefix),
               WINEARCH="win32", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    kinds = {"without": None, "idle": args.ours, "floor": args.floor, "ours": args.ours}
    if args.before:
        kinds["before"] = args.before
    for kind, dll in kinds.items():
        if dll is not None:
            shutil.copy(dll, work / f"{kind}.dll")  # a rebuild meanwhile changes nothing
    assembly_source = work / "App.cs"
    assembly_source.write_text("namespace Bench { public static class Part { } }\n")
    subprocess.run(["mcs", "-nologo", "-deterministic", "-target:library", "-platform:anycpu",
                    f"-out:{work / 'App.dll'}", str(assembly_source)], check=True)
    prefix.mkdir()
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    framework = prefix / "drive_c" / "windows" / "Microsoft.NET" / "Framework" / "v4.0.30319"
    framework.mkdir(parents=True, exist_ok=True)
    # The stand-in takes its orders from a file beside itself (a custom action passes on no
    # environment): it logs each run and exits with 0, as an ngen that queued the file does.
    shutil.copy(WIN32 / "wine" / "ngen" / "ngen.exe", framework / "ngen.exe")
    (framework / "stand-in.cfg").write_text(f"log={windows_path(work / 'ngen.log')}\n",
                                            encoding="utf-8")
    rows = []
    count_rows = []
    try:
        for files in sizes:
            packages = {kind: build_package(work, kind, files, work / f"{kind}.dll"
                                            if dll else None, work / "App.dll")
                        for kind, dll in kinds.items()}
            times = {kind: {"install": [], "remove": [], "schedule": []} for kind in kinds}
            order = list(kinds)
            for run in range(args.runs):
                for kind in order[run % len(order):] + order[:run % len(order)]:
                    log = work / f"{kind}-{files}-{run}.log" if args.logged else None
                    times[kind]["install"].append(
                        msiexec(env, ["/i", windows_path(packages[kind])], log))
                    if log:
                        seconds = action_seconds(log, "TovrikScheduleNativeImages")
                        if seconds is not None:
                            times[kind]["schedule"].append(seconds)
                    times[kind]["remove"].append(
                        msiexec(env, ["/x", windows_path(packages[kind])]))
            base = {what: statistics.median(times["without"][what])
                    for what in ("install", "remove")}
            for kind in kinds:
                row = {"files": files, "components": COMPONENTS, "package": kind,
                       "runs": args.runs}
                for what in ("install", "remove"):
                    median = statistics.median(times[kind][what])
                    row[f"{what}_ms"] = round(median * 1000)
                    row[f"{what}_spread"] = round(spread(times[kind][what]), 3)
                    row[f"{what}_ratio"] = round(median / base[what], 2)
                row["schedule_s"] = (statistics.median(times[kind]["schedule"])
                                     if times[kind]["schedule"] else "")
                rows.append(row)
                print(row, file=sys.stderr, flush=True)
            if args.counts:
                for kind, dll in kinds.items():
                    if dll is None:
                        continue
                    for what, verb in (("install", "/i"), ("remove", "/x")):
                        counted = traced_counts(env, [verb, windows_path(packages[kind])],
                                                f"Bench {kind} {files}")
                        count_rows.append({"files": files, "package": kind, "run": what,
                                           **counted})
                        print(count_rows[-1], file=sys.stderr, flush=True)
                with open(args.csv.with_name(args.csv.stem + "-counts.csv"), "w",
                          newline="") as f:
                    writer = csv.DictWriter(f, fieldnames=list(count_rows[0]))
                    writer.writeheader()
                    writer.writerows(count_rows)
            for package in packages.values():
                shutil.rmtree(package.parent, ignore_errors=True)
            with open(args.csv, "w", newline="") as f:
                writer = csv.DictWriter(f, fieldnames=list(rows[0]))
                writer.writeheader()
                writer.writerows(rows)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
    print("| files | package | install ms | ÷ without | removal ms | ÷ without |")
    print("|---:|---|---:|---:|---:|---:|")
    for row in rows:
        print(f"| {row['files']} | {row['package']} | {row['install_ms']} ± "
              f"{row['install_spread']:.0%} | {row['install_ratio']:.2f} | {row['remove_ms']} ± "
              f"{row['remove_spread']:.0%} | {row['remove_ratio']:.2f} |")


if __name__ == "__main__":
    main()
