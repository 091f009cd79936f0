#!/usr/bin/python3
"""Start to first frame of the Linux and the Windows program (the latter under Wine), in one run.

    bench/windows_start.py LINUX_BIN WINDOWS_BIN [RUNS]

Each run starts the program with a fresh storage folder (under XDG_DATA_HOME on Linux; under
Wine the prefix's roaming folder, emptied, as Wine sets APPDATA itself) on the current DISPLAY,
with TESSARON_LOG_FIRST_FRAME set, and times from the spawn until its log shows the first
swapped frame, polling every millisecond, as bench_ui's StartToFirstFrame does; the program's
CPU time (user and system, from /proc) is read at that moment too, which a loaded machine
disturbs less. The runs of the two builds take turns. Wine's server is kept running (started
before the first run), so the Windows figure is a warm Wine start, not Wine's own first boot.
Prints the median and the range of each, and the program's own figure from main.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

WINE = "/usr/lib/wine/wine64"


def cpu_ms(pid):
    """The user and system time of a running process, in ms."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def start(command, env, log):
    began = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    found = None
    while time.monotonic() - began < 120 and process.poll() is None:
        try:
            with open(log, errors="replace") as text:
                match = re.search(r"first frame after ([0-9.]+) ms\n", text.read())
        except OSError:
            match = None
        if match:
            found = (time.monotonic() - began) * 1000, float(match.group(1)), cpu_ms(process.pid)
            break
        time.sleep(0.001)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    return found


def main():
    linux_bin, windows_bin = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    base = dict(os.environ, TESSARON_LOG_FIRST_FRAME="1", LIBGL_ALWAYS_SOFTWARE="1",
                SDL_AUDIODRIVER="dummy", TESSARON_CATALOG="http://127.0.0.1:9/",
                TESSARON_API="http://127.0.0.1:9/", TESSARON_NO_RELAY="1",
                TESSARON_PAD_LISTEN="127.0.0.1", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    base.setdefault("WINEPREFIX", os.path.abspath(os.path.join(windows_bin, "..", "wine-prefix")))
    if not os.path.exists(os.path.join(base["WINEPREFIX"], "system.reg")):
        subprocess.run([WINE, "wineboot", "--init"], env=base, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["/usr/lib/wine/wineserver", "-p"], env=base, check=False)
    users = os.path.join(base["WINEPREFIX"], "drive_c", "users")
    user = [name for name in os.listdir(users) if name != "Public"][0]
    roaming = os.path.join(users, user, "AppData", "Roaming")
    results = {"linux": [], "windows": []}
    loads = [os.getloadavg()[0]]
    try:
        # One start of each, not timed: the files are in the page cache and Wine's desktop
        # process is up (the first window of a Wine session starts it).
        for warm_up in range(-1, runs):
            for build in ("linux", "windows"):
                env = dict(base)
                if build == "linux":
                    data = tempfile.mkdtemp(prefix="tessaron-start-")
                    env["XDG_DATA_HOME"] = data
                    command = [os.path.join(linux_bin, "tessaron")]
                else:
                    data = roaming
                    shutil.rmtree(os.path.join(data, "Tessaron"), ignore_errors=True)
                    command = [WINE, os.path.join(windows_bin, "tessaron.exe")]
                found = start(command, env, os.path.join(data, "Tessaron", "log.txt"))
                shutil.rmtree(data if build == "linux" else os.path.join(data, "Tessaron"), ignore_errors=True)
                if warm_up < 0:
                    continue
                if found is None:
                    print(f"{build}: no first frame in the log", file=sys.stderr)
                    return 1
                results[build].append(found)
            loads.append(os.getloadavg()[0])
    finally:
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=base, check=False)
    print(f"StartToFirstFrame, {runs} runs each, taking turns; load average (1 min) from {min(loads):.2f}"
          f" to {max(loads):.2f} during the runs, {os.cpu_count()} CPUs")
    for build, figures in results.items():
        spawn = [f[0] for f in figures]
        main_ms = [f[1] for f in figures]
        cpu = [f[2] for f in figures]
        print(f"  {build:8s} median {statistics.median(spawn):7.0f} ms (from {min(spawn):.0f} to {max(spawn):.0f});"
              f" main to first frame median {statistics.median(main_ms):.0f} ms;"
              f" CPU at the first frame median {statistics.median(cpu):.0f} ms (from {min(cpu):.0f} to {max(cpu):.0f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
