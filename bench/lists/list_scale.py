#!/usr/bin/env python3
"""How far one machine goes comparing digest lists: two lists of N entries each (SHA256, the
coreutils format, names of the shape of a photo archive), half of the second list's digests also in
the first, compared by morvell-cli with no file system behind them. Prints each list's size, the
comparison's wall time and peak memory, and the same per million entries.

    bench/lists/list_scale.py [--entries 10000000] [--cli build/bin/morvell-cli] [--data /var/tmp/...]
"""

import argparse
import hashlib
import os
import resource
import subprocess
import sys
import time


def digest(i):
    return hashlib.sha256(i.to_bytes(8, "little")).hexdigest()


def write_list(path, entries, offset, folders=1000):
    # Folder and file names like "2019-04/IMG_00123456.JPG": a list's typical line.
    with open(path, "w", buffering=1 << 22) as out:
        for i in range(entries):
            n = i + offset
            out.write(f"{digest(n)}  {2000 + n % 25}-{n % 12 + 1:02}/f{n % folders:04}/IMG_{n:08}.JPG\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--entries", type=int, default=10_000_000)
    parser.add_argument("--cli", default=os.path.join(os.path.dirname(__file__), "../../build/bin/morvell-cli"))
    parser.add_argument("--data", default="/var/tmp/morvell-lists")
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)
    first = os.path.join(args.data, f"first-{args.entries}.sha256")
    second = os.path.join(args.data, f"second-{args.entries}.sha256")
    for path, offset in ((first, 0), (second, args.entries // 2)):
        if not os.path.exists(path):
            started = time.monotonic()
            write_list(path + ".part", args.entries, offset)
            os.replace(path + ".part", path)
            print(f"made {path} in {time.monotonic() - started:.0f} s", file=sys.stderr)
    size = os.path.getsize(first)
    millions = args.entries / 1e6
    print(f"entries a list: {args.entries:,}; list size {size / 2**20:.0f} MiB "
          f"({size / millions / 2**20:.1f} MiB a million entries)")
    command = [args.cli, "-q", "--format", "table", first, second]
    started = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    peak = after.ru_maxrss / 1024
    print(f"compare two lists: exit {result.returncode}, wall {wall:.1f} s, cpu {cpu:.1f} s, "
          f"peak RSS {peak:.0f} MiB")
    print(f"per million entries a list: {wall / millions:.2f} s wall, "
          f"{peak / (2 * millions):.0f} MiB peak")
    if result.returncode not in (0, 1):
        print(result.stderr.decode(errors="replace"), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
