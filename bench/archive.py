#!/usr/bin/env python3
"""The cost of --archive on the area's own file system.

For each round: two fresh copies of a generated system (kelpie_bench_generate),
synced; then `kelpie -2 -OC:\\ILEX -M4500 -S -K -D30 -R 7` on one and the same
with `--archive ARCHIVE` (a directory in that copy's root, so every deleted
file is kept by a hard link) on the other, the order rotating round by round.
Checks that both leave the same area and that the archive holds as many
files as the run deleted; prints the medians and ranges of the wall times and
the ratio of the medians.

    bench/archive.py --kelpie K --generate G [--work DIR] [--rounds 9] [--numbers 4500]
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import time


def run_kelpie(kelpie, root, numbers, archive):
    table = ["-M4500"] if numbers <= 4500 else ["--max-messages=%d" % numbers]
    args = [kelpie, "-2", "-OC:\\ILEX"] + table + ["-S", "-K", "-D30", "-R", "7"]
    if archive:
        args += ["--archive", os.path.join(root, "ARCHIVE")]
    env = dict(os.environ, KELPIE_DRIVE_C=root)
    with open(os.path.join(os.path.dirname(root), "out.txt"), "wb") as out:
        start = time.monotonic()
        code = subprocess.call(args, cwd=root, env=env, stdout=out, stderr=subprocess.DEVNULL)
        wall = time.monotonic() - start
    if code != 0:
        raise SystemExit("kelpie exited %d" % code)
    return wall * 1000.0


def kept_files(root):
    return sum(len(files) for _, _, files in os.walk(os.path.join(root, "ARCHIVE")))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kelpie", required=True)
    p.add_argument("--generate", required=True)
    p.add_argument("--work", default="build-bench/archive-work")
    p.add_argument("--rounds", type=int, default=9)
    p.add_argument("--numbers", type=int, default=4500)
    a = p.parse_args()
    work = os.path.abspath(a.work)
    kelpie = os.path.abspath(a.kelpie)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    master = os.path.join(work, "master")
    subprocess.check_call([a.generate, master, os.path.join(work, "plan"), str(a.numbers), "1"],
                          stdout=subprocess.DEVNULL)
    area = os.path.join("MSGS", "AREA7")
    before = len(os.listdir(os.path.join(master, area)))
    times = {False: [], True: []}
    for r in range(a.rounds):
        roots = {}
        for archive in (False, True):
            roots[archive] = os.path.join(work, "with" if archive else "without")
            shutil.rmtree(roots[archive], ignore_errors=True)
            shutil.copytree(master, roots[archive])
        os.sync()
        for archive in ((False, True) if r % 2 == 0 else (True, False)):
            times[archive].append(run_kelpie(kelpie, roots[archive], a.numbers, archive))
        left = sorted(os.listdir(os.path.join(roots[False], area)))
        same = filecmp.cmpfiles(os.path.join(roots[False], area), os.path.join(roots[True], area), left, shallow=False)
        if same[1] or same[2] or left != sorted(os.listdir(os.path.join(roots[True], area))):
            raise SystemExit("the runs left different areas")
        if kept_files(roots[True]) != before - len(left):
            raise SystemExit("the archive holds %d files, the run deleted %d" % (kept_files(roots[True]), before - len(left)))
    without, with_archive = statistics.median(times[False]), statistics.median(times[True])
    print("%d message files, %d deleted and archived, %d rounds\n" % (before, kept_files(roots[True]), a.rounds))
    print("| run | kelpie ms, median (range) |")
    print("|---|---|")
    for archive in (False, True):
        t = times[archive]
        print("| %s | %.1f (%.1f-%.1f) |" % ("--archive" if archive else "without", statistics.median(t), min(t), max(t)))
    print("\nwith / without: %.3f" % (with_archive / without))


if __name__ == "__main__":
    main()
