#!/usr/bin/python3
"""The console benchmark of the Linux and the Windows build (the latter under Wine), in one run.

    bench/windows_console.py LINUX_BENCH WINDOWS_BENCH [RUNS]

LINUX_BENCH is the Linux build's bench_console, WINDOWS_BENCH the Windows build's
bench_console.exe (scripts/build-windows --bench). Both builds should use the same optimisation
(build/ and build-windows/ are both RelWithDebInfo). The runs of the two take turns, each a whole
bench_console run with JSON output; Wine's server is kept running for the Windows runs, in the
prefix beside the Windows build's bin/ (made when missing). Prints, per benchmark and build, the
median wall time and CPU time per iteration and items per second (from CPU time, as google-
benchmark counts them), the Windows/Linux ratio of CPU times, and the machine's load average.
"""
import json
import os
import statistics
import subprocess
import sys

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def run(command, env):
    text = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True, text=True).stdout
    # Wine may print a line of its own before the program's output.
    return json.loads(text[text.index("{"):])


def main():
    linux_bench, windows_bench = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.setdefault("WINEPREFIX", os.path.abspath(os.path.join(os.path.dirname(windows_bench), "..",
                                                              "wine-prefix")))
    if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        subprocess.run([WINE, "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    subprocess.run([WINESERVER, "-p"], env=env, check=False)
    loads = [os.getloadavg()[0]]
    figures = {"linux": {}, "windows": {}}
    try:
        for _ in range(runs):
            for build, command in (("linux", [linux_bench]), ("windows", [WINE, windows_bench])):
                report = run(command + ["--benchmark_format=json"], env)
                for entry in report["benchmarks"]:
                    if entry.get("error_occurred"):
                        print(f"{build}: {entry['name']}: {entry.get('error_message')}", file=sys.stderr)
                        return 1
                    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
                    figures[build].setdefault(entry["name"], []).append(
                        (entry["real_time"] * scale, entry["cpu_time"] * scale,
                         entry.get("items_per_second", 0.0)))
            loads.append(os.getloadavg()[0])
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, check=False)
    print(f"bench_console, {runs} runs of each build taking turns; load average (1 min) from "
          f"{min(loads):.2f} to {max(loads):.2f} during the runs, {os.cpu_count()} CPUs")
    print(f"{'benchmark':18s} {'build':8s} {'wall ms':>10s} {'CPU ms':>10s} {'items/s (CPU)':>14s}"
          f" {'CPU Windows/Linux':>18s}")
    for name in figures["linux"]:
        cpu = {}
        for build in ("linux", "windows"):
            rows = figures[build].get(name, [])
            if not rows:
                continue
            wall = statistics.median(r[0] for r in rows)
            cpu[build] = statistics.median(r[1] for r in rows)
            items = statistics.median(r[2] for r in rows)
            ratio = f"{cpu[build] / cpu['linux']:.2f}" if build == "windows" and "linux" in cpu else ""
            shown = f"{items / 1e6:.1f} M" if items else "-"
            print(f"{name:18s} {build:8s} {wall:10.4f} {cpu[build]:10.4f} {shown:>14s} {ratio:>18s}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
