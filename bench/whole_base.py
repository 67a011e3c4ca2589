#!/usr/bin/env python3
"""The whole message base in one run against one run per area.

Generates, from a seed, an Ilex system of AREAS areas (SYSTEMxx.DAT records
in ILEX/, areas 1..AREAS) of 30 to 400 messages each, with reply chains,
sent and received messages, a LASTREAD per area, per-area options stored
in KELPIE.DAT (by `kelpie -W`, four kinds in turn) and a USER.DAT of USERS
users holding a word for every area. Then, round by round on fresh copies:

  - one run per area in a row:  kelpie -Q -O C:\\ILEX -A N   (N ascending)
  - the whole base, one job:    kelpie -Q -O C:\\ILEX -A --all --jobs 1
  - the whole base, all jobs:   kelpie -Q -O C:\\ILEX -A --all

Before timing it checks that the three leave the same bytes in every file.
It prints the median wall time of each, the ratios, and the largest
resident set of the --all runs.

    bench/whole_base.py [--kelpie build/kelpie] [--work DIR] [--rounds N]
                        [--areas 120] [--users 1500] [--seed 1] [--night heavy]

A heavy night (the default) has about 3 % of the numbers missing, old
messages for the age rule and 15 % sent and received; a light night has
contiguous numbers, every message recent and 3 % sent, nothing received, so
that a run deletes a few messages and closes their gaps.
"""

import argparse
import datetime
import filecmp
import os
import random
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import time


def message(attribute, reply_to, next_reply, date, body):
    header = bytearray(190)
    struct.pack_into("<H", header, 180, date)
    struct.pack_into("<h", header, 184, reply_to)
    struct.pack_into("<H", header, 186, attribute)
    struct.pack_into("<h", header, 188, next_reply)
    return bytes(header) + body


def dos_date(year, month, day):
    return ((year - 1980) << 9) | (month << 5) | day


def generate(root, areas, users, seed, kelpie, light=False):
    rng = random.Random(seed)
    os.makedirs(os.path.join(root, "ILEX"))
    os.makedirs(os.path.join(root, "MSGS"))
    sizes = {}
    for n in range(1, areas + 1):
        directory = "AREA%d" % n
        record = bytearray(512)
        text = ("C:\\MSGS\\" + directory).encode()
        record[386:386 + len(text)] = text
        if n % 5 == 0:
            struct.pack_into("<H", record, 4, 0x0020)  # echomail
        with open(os.path.join(root, "ILEX", "SYSTEM%02X.DAT" % n), "wb") as f:
            f.write(record)
        count = rng.randint(30, 400)
        sizes[n] = count
        path = os.path.join(root, "MSGS", directory)
        os.makedirs(path)
        numbers = [k for k in range(1, count + 1) if light or k == 1 or rng.random() > 0.03]
        for i, k in enumerate(numbers):
            attribute = 0
            if rng.random() < (0.03 if light else 0.15):
                attribute |= 0x0008
            if not light and rng.random() < 0.15:
                attribute |= 0x0004
            reply_to = numbers[rng.randrange(i)] if i > 0 and rng.random() < 0.5 else 0
            next_reply = numbers[i + 1] if i + 1 < len(numbers) and rng.random() < 0.3 else 0
            if light:
                day = datetime.date.today() - datetime.timedelta(days=rng.randint(0, 20))
                date = dos_date(day.year, day.month, day.day)
            else:
                date = dos_date(2026, rng.randint(1, 12), rng.randint(1, 28))
            body = ("Message %d of area %d.\r\n" % (k, n)).encode() * rng.randint(2, 20)
            with open(os.path.join(path, "%d.MSG" % k), "wb") as f:
                f.write(message(attribute, reply_to, next_reply, date, body))
        with open(os.path.join(path, "LASTREAD"), "wb") as f:
            f.write(b"".join(struct.pack("<h", rng.randint(0, count)) for _ in range(40)))
    user_file = bytearray(1024 * users)
    for u in range(users):
        name = ("User %d" % u).encode()
        user_file[1024 * u:1024 * u + len(name)] = name
        for n in range(1, min(areas, 255) + 1):
            struct.pack_into("<H", user_file, 1024 * u + 256 + 2 * n, rng.randint(0, sizes[n]))
    with open(os.path.join(root, "USER.DAT"), "wb") as f:
        f.write(user_file)
    kinds = [["-S", "-K", "-R"], ["-D", "60", "-R"], ["-N", "5", "1000" if light else "100", "-R", "-S"],
             ["-S", "-R", "-F"]]
    env = dict(os.environ, KELPIE_DRIVE_C=root)
    for n in range(1, areas + 1):
        args = [kelpie, "-Q", "-O", "C:\\ILEX", "-W"] + kinds[n % len(kinds)] + [str(n)]
        subprocess.run(args, cwd=root, env=env, stdout=subprocess.DEVNULL, check=False)


def tree(root):
    files = {}
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def run(kelpie, root, lines):
    """Runs the lines one after another in `root`: wall seconds, the largest RSS in KiB."""
    env = dict(os.environ, KELPIE_DRIVE_C=root)
    start = time.perf_counter()
    for line in lines:
        subprocess.run([kelpie] + line, cwd=root, env=env, stdout=subprocess.DEVNULL, check=False)
    took = time.perf_counter() - start
    return took, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelpie", default="build/kelpie")
    parser.add_argument("--work", default="build-bench/whole-base")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--areas", type=int, default=120)
    parser.add_argument("--users", type=int, default=1500)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", default="")
    parser.add_argument("--night", choices=["heavy", "light"], default="heavy")
    options = parser.parse_args()
    kelpie = os.path.abspath(options.kelpie)
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    master = os.path.join(work, "master")
    generate(master, options.areas, options.users, options.seed, kelpie, options.night == "light")
    base = ["-Q", "-O", "C:\\ILEX", "-A"]
    ways = {
        "one run per area": [base + [str(n)] for n in range(1, options.areas + 1)],
        "--all --jobs 1": [base + ["--all", "--jobs", "1"]],
        "--all": [base + ["--all"] + (["--jobs", options.jobs] if options.jobs else [])],
    }

    def fresh(name):
        copy = os.path.join(work, name)
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(master, copy)
        os.sync()
        return copy

    trees = {}
    for name, lines in ways.items():
        copy = fresh("check")
        run(kelpie, copy, lines)
        trees[name] = tree(copy)
    reference = trees["one run per area"]
    for name, files in trees.items():
        if files != reference:
            differing = sorted(k for k in set(files) | set(reference) if files.get(k) != reference.get(k))
            print("%s leaves other files than one run per area: %s" % (name, differing[:5]))
            return 1
    times = {name: [] for name in ways}
    rss = {name: 0 for name in ways}
    for r in range(options.rounds):
        order = list(ways)
        order = order[r % len(order):] + order[:r % len(order)]
        for name in order:
            copy = fresh("round")
            took, _ = run(kelpie, copy, ways[name])
            times[name].append(took)
    # The largest resident set of each way, measured apart.
    for name in ["--all --jobs 1", "--all"]:
        copy = fresh("rss")
        child = subprocess.run(["/usr/bin/time", "-f", "%M", kelpie] + ways[name][0], cwd=copy,
                               env=dict(os.environ, KELPIE_DRIVE_C=copy), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        rss[name] = int(child.stderr.strip().splitlines()[-1]) if child.returncode == 0 else -1
    before = sum(1 for k in tree(master) if k.endswith(".MSG"))
    after = sum(1 for k in reference if k.endswith(".MSG"))
    print("%s night: areas %d, users %d, messages %d, %d deleted (%.1f %%), %d rounds, %d processors, work %s" %
          (options.night, options.areas, options.users, before, before - after, 100.0 * (before - after) / before,
           options.rounds, os.cpu_count(), work))
    medians = {name: statistics.median(t) for name, t in times.items()}
    for name in ways:
        print("%-18s median %7.3f s  (min %.3f, max %.3f)%s" %
              (name, medians[name], min(times[name]), max(times[name]),
               "  RSS %d KiB" % rss[name] if rss[name] else ""))
    print("one run per area / --all:        %.1fx" % (medians["one run per area"] / medians["--all"]))
    print("one run per area / --all -j1:    %.1fx" % (medians["one run per area"] / medians["--all --jobs 1"]))
    print("--all --jobs 1 / --all:          %.1fx" % (medians["--all --jobs 1"] / medians["--all"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
