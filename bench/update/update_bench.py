#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What keeping a digest list up to date saves: a folder of many small files (20,000 files of 1 to
16 KiB over 200 folders, seeded, made once under --data), its JSON list written in full, then 1% of
its files changed (rewritten with other bytes) and the list brought up to date with --update
(written with -o elsewhere, so that every round starts from the same kept list). The page cache is
warm: the folder is read once before the rounds. Prints the median wall time of each and their
ratio.

    bench/update/update_bench.py [--cli build/bin/morvell-cli] [--data /var/tmp/morvell-update]
                                 [--rounds 9] [--algorithm SHA256]
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time


def make_set(root, files=20000, folders=200, seed=7):
    rng = random.Random(seed)
    for i in range(files):
        folder = os.path.join(root, f"d{i % folders:03}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:05}.bin"), "wb") as out:
            out.write(rng.randbytes(rng.randint(1024, 16384)))


def timed(command):
    """Wall and CPU seconds of one run (CPU time tells more on a loaded machine)."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"{command[0]} failed: {process.stderr.read().decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/bin/morvell-cli")
    parser.add_argument("--data", default="/var/tmp/morvell-update")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--algorithm", default="SHA256")
    args = parser.parse_args()

    root = os.path.join(args.data, "set")
    if not os.path.isdir(root):
        make_set(root + ".part")
        os.replace(root + ".part", root)
    kept = os.path.join(args.data, "kept.json")
    out = os.path.join(args.data, "out.json")
    cli = [args.cli, "-q", "-a", args.algorithm]
    subprocess.run(cli + ["--write-list", "json", "-o", kept, root], check=True)

    # 1% of the files get other bytes (and so a new modification and change time).
    rng = random.Random(11)
    names = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
    for path in rng.sample(names, len(names) // 100):
        with open(path, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 1]))

    full = cli + ["--write-list", "json", "-o", out, root]
    update = cli + ["--write-list", "json", "--update", kept, "-o", out, root]
    timed(full)  # warms the cache
    runs = {"full": [], "update": []}
    for _ in range(args.rounds):
        runs["full"].append(timed(full))
        runs["update"].append(timed(update))
    median = {kind: [statistics.median(r[i] for r in runs[kind]) for i in (0, 1)]
              for kind in runs}
    print(f"{len(names)} files, {len(names) // 100} changed, {args.algorithm}, warm, "
          f"median of {args.rounds}: wall s, CPU s")
    print(f"  --write-list json (full)   {median['full'][0]:.3f}  {median['full'][1]:.3f}")
    print(f"  --update (1% changed)      {median['update'][0]:.3f}  {median['update'][1]:.3f}")
    print(f"  update / full              {median['update'][0] / median['full'][0]:.3f}  "
          f"{median['update'][1] / median['full'][1]:.3f}")


if __name__ == "__main__":
    main()
