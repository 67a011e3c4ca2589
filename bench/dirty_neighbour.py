#!/usr/bin/env python3
"""A run's time beside another program's unsynced data on the same file system.

For each round: a fresh copy of a generated system (kelpie_bench_generate),
synced, then NEIGHBOUR megabytes written by this script to another file in
the same work directory and left unsynced, then one timed run of
`kelpie -2 -OC:\\ILEX -M4500 -S -K -D30 -R 7`. The neighbour sizes rotate
round by round (0 first, then each given size). Prints, per size, the median
and the range of the wall times and their ratio to the run without a
neighbour.

    bench/dirty_neighbour.py --kelpie K --generate G [--work DIR]
                             [--rounds 7] [--numbers 4500] [--neighbours 200,1000]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import time


def run_kelpie(kelpie, root, numbers):
    table = ["-M4500"] if numbers <= 4500 else ["--max-messages=%d" % numbers]
    args = [kelpie, "-2", "-OC:\\ILEX"] + table + ["-S", "-K", "-D30", "-R", "7"]
    env = dict(os.environ, KELPIE_DRIVE_C=root)
    with open(os.path.join(os.path.dirname(root), "out.txt"), "wb") as out:
        start = time.monotonic()
        code = subprocess.call(args, cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT)
        wall = time.monotonic() - start
    if code != 0:
        raise SystemExit("kelpie exited %d" % code)
    return wall * 1000.0


def write_neighbour(path, megabytes):
    block = b"n" * (1 << 20)
    with open(path, "wb") as f:
        for _ in range(megabytes):
            f.write(block)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kelpie", required=True)
    p.add_argument("--generate", required=True)
    p.add_argument("--work", default="build-bench/dirty-work")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--numbers", type=int, default=4500)
    p.add_argument("--neighbours", default="200,1000")
    p.add_argument("--lower", action="store_true")
    a = p.parse_args()
    sizes = [0] + [int(s) for s in a.neighbours.split(",") if s]
    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    master = os.path.join(work, "master")
    argv = [a.generate, master, os.path.join(work, "plan"), str(a.numbers), "1"] + (["lower"] if a.lower else [])
    subprocess.check_call(argv, stdout=subprocess.DEVNULL)
    times = {s: [] for s in sizes}
    for r in range(a.rounds):
        for k in range(len(sizes)):
            size = sizes[(r + k) % len(sizes)]
            root = os.path.join(work, "run")
            neighbour = os.path.join(work, "neighbour")
            shutil.rmtree(root, ignore_errors=True)
            if os.path.exists(neighbour):
                os.unlink(neighbour)
            shutil.copytree(master, root)
            os.sync()
            if size:
                write_neighbour(neighbour, size)
            times[size].append(run_kelpie(os.path.abspath(a.kelpie), root, a.numbers))
    if os.path.exists(os.path.join(work, "neighbour")):
        os.unlink(os.path.join(work, "neighbour"))
    os.sync()
    alone = statistics.median(times[0])
    print("| unsynced neighbour | kelpie ms, median (range) | against alone |")
    print("|---|---|---|")
    for s in sizes:
        t = times[s]
        m = statistics.median(t)
        print("| %s | %.1f (%.1f-%.1f) | %.3f |" % ("none" if s == 0 else "%d MB" % s, m, min(t), max(t), m / alone))


if __name__ == "__main__":
    main()
