#!/usr/bin/env python3
"""Start-up cost of one or more builds of the program, started in turns under one Xvfb of its own.

Each start connects automatically to a socket this script listens on; the moment the connection
arrives, the program's CPU time (user + system from /proc/PID/stat), resident memory
(smaps_rollup), threads and whether Mesa's driver or LLVM are mapped are read, and the program is
stopped. Builds alternate, the order turning each round, each with its own scratch home kept over
its starts (so later starts see what earlier ones left in the cache folder). The first start of
each build is shown apart from the rest.

  bench/startup/startup.py --starts 20 --cpus 3-4 old=../old-tree/build/app/velmarquin new=build/app/velmarquin
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def free_display():
    for n in range(300, 400):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    sys.exit("no free display number")


def read_sample(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu_ms = (int(fields[11]) + int(fields[12])) * 1000 / TICKS
    rss_kib = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss_kib = int(line.split()[1])
    threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
    with open(f"/proc/{pid}/maps") as f:
        maps = f.read()
    gl = "_dri.so" in maps or "libLLVM" in maps
    return cpu_ms, rss_kib / 1024, threads, gl


def one_start(program, home, display, cpus, extra_env, timeout):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(timeout)
    port = listener.getsockname()[1]
    env = {
        "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": home, "DISPLAY": display,
        "XDG_CONFIG_HOME": f"{home}/config", "XDG_STATE_HOME": f"{home}/state",
        "XDG_CACHE_HOME": f"{home}/cache", "XDG_RUNTIME_DIR": f"{home}/run", "TMPDIR": f"{home}/tmp",
        "RFB_PHASE1_AUTOCONNECT": f"127.0.0.1:{port}",
    }
    env.update(extra_env)
    command = ["taskset", "-c", cpus, program] if cpus else [program]
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        connection, _ = listener.accept()
        sample = read_sample(process.pid)
        connection.close()
    except socket.timeout:
        sample = None
    finally:
        listener.close()
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return sample


def summary(label, samples):
    if not samples:
        return f"| {label} | 0 | - | - | - | - |"
    cpu = sorted(s[0] for s in samples)
    rss = [s[1] for s in samples]
    threads = [s[2] for s in samples]
    gl = sum(1 for s in samples if s[3])
    return (f"| {label} | {len(samples)} | {cpu[0]:.0f} / {statistics.median(cpu):.0f} / {cpu[-1]:.0f} | "
            f"{min(rss):.1f}-{max(rss):.1f} | {min(threads)}-{max(threads)} | {gl} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="name=path of a program")
    parser.add_argument("--starts", type=int, default=10)
    parser.add_argument("--cpus", default="", help="taskset list for the program and its Xvfb")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for every start")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    extra_env = dict(e.split("=", 1) for e in args.env)

    n = free_display()
    xvfb_command = ["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"]
    if args.cpus:
        xvfb_command = ["taskset", "-c", args.cpus] + xvfb_command
    xvfb = subprocess.Popen(xvfb_command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            break
        time.sleep(0.1)
    scratch = tempfile.mkdtemp(prefix="startup-bench-")
    homes = {}
    for name, _ in builds:
        homes[name] = os.path.join(scratch, name)
        for sub in ("config", "state", "cache", "run", "tmp"):
            os.makedirs(os.path.join(homes[name], sub), mode=0o700)
    first = {name: [] for name, _ in builds}
    later = {name: [] for name, _ in builds}
    loads = []
    try:
        for round_ in range(args.starts):
            order = builds if round_ % 2 == 0 else list(reversed(builds))
            for name, program in order:
                sample = one_start(program, homes[name], f":{n}", args.cpus, extra_env, args.timeout)
                if sample is None:
                    print(f"{name}: no connection within {args.timeout} s", file=sys.stderr)
                    continue
                (first if round_ == 0 else later)[name].append(sample)
            loads.append(os.getloadavg()[0])
    finally:
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", scratch])
    print(f"load average {min(loads):.1f}-{max(loads):.1f}, program and Xvfb on processors {args.cpus or 'any'}")
    print("| build | starts | CPU ms (least / median / most) | resident MiB | threads | GL driver mapped |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, _ in builds:
        print(summary(f"{name}, first start", first[name]))
        print(summary(f"{name}, later starts", later[name]))


if __name__ == "__main__":
    main()
