#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How far one machine goes comparing digest lists: two lists of N entries each (SHA256, the
coreutils format, names of 30 to 40 bytes shaped like a photo archive's), half of the second list's
digests also in the first, compared by morvell-cli with no file system behind them, in each output
format, next to `LC_ALL=C sort | join` on the same two files. Prints the median wall time, CPU time
and peak memory of each over the rounds.

    bench/lists/list_scale.py [--entries 1000000] [--rounds 3] [--formats table,csv,json]
                              [--cli build/bin/morvell-cli] [--data /var/tmp/morvell-lists]
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import time


def digest(i):
    return hashlib.sha256(i.to_bytes(8, "little")).hexdigest()


def write_list(path, entries, offset, folders=1000):
    # "2019-04/f0123/IMG_00123456.JPG" and longer: a list's typical line.
    with open(path, "w", buffering=1 << 22) as out:
        for i in range(entries):
            n = i + offset
            extra = "_edited" * (n % 2) + "x" * (n % 4)
            out.write(f"{digest(n)}  {2000 + n % 25}-{n % 12 + 1:02}/f{n % folders:04}/"
                      f"IMG_{n:08}{extra}.JPG\n")


def ensure_lists(data, entries):
    os.makedirs(data, exist_ok=True)
    paths = []
    for name, offset in (("first", 0), ("second", entries // 2)):
        path = os.path.join(data, f"{name}-{entries}.sha256")
        if not os.path.exists(path):
            started = time.monotonic()
            write_list(path + ".part", entries, offset)
            os.replace(path + ".part", path)
            print(f"made {path} in {time.monotonic() - started:.0f} s", file=sys.stderr)
        paths.append(path)
    return paths


def measure(command):
    """Wall seconds, CPU seconds and peak RSS (MiB) of one run of `command`, output discarded."""
    started = time.monotonic()
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen(command, stdout=sink, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        problem = process.stderr.read().decode(errors="replace")
    return process.returncode, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, problem


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--formats", default="table,csv,json")
    parser.add_argument("--cli", default=os.path.join(os.path.dirname(__file__), "../../build/bin/morvell-cli"))
    parser.add_argument("--data", default="/var/tmp/morvell-lists")
    args = parser.parse_args()
    first, second = ensure_lists(args.data, args.entries)
    size = os.path.getsize(first)
    print(f"entries a list: {args.entries:,}; list size {size / 2**20:.0f} MiB; "
          f"medians of {args.rounds} rounds; load {os.getloadavg()[0]:.1f}")

    peer = ["bash", "-c", 'export LC_ALL=C; join <(sort "$0") <(sort "$1")', first, second]
    commands = [(f"morvell-cli --format {f}", [args.cli, "-q", "--format", f, first, second])
                for f in args.formats.split(",")]
    commands.append(("LC_ALL=C sort | join", peer))
    print(f"{'command':<28} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}")
    failed = False
    for label, command in commands:
        runs = []
        for _ in range(args.rounds):
            status, wall, cpu, peak, problem = measure(command)
            if status not in (0, 1):
                print(f"{label}: exit {status}\n{problem}", file=sys.stderr)
                failed = True
                break
            runs.append((wall, cpu, peak))
        if runs:
            print(f"{label:<28} {statistics.median(r[0] for r in runs):>8.2f} "
                  f"{statistics.median(r[1] for r in runs):>8.2f} "
                  f"{statistics.median(r[2] for r in runs):>9.0f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
