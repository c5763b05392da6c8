#!/usr/bin/env python3
"""Time to the first output byte of a decompression, tampxz beside xz -T1.

Starts `tampxz -dc FILE` and `xz -dc -T1 FILE` with standard output on a
pipe, alternating, and measures the time from the start of the process to
the first byte that arrives on the pipe, and to the end of the output.
Prints the best and the median of --runs runs for each.

usage: bench/first_byte.py FILE.xz [--tampxz build/release/cmd/tampxz/tampxz] [--runs 7]
"""
import argparse
import os
import statistics
import subprocess
import time


def first_byte(cmd):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = p.stdout.read(1)
    t1 = time.perf_counter()
    n = len(first)
    while True:
        b = p.stdout.read(1 << 20)
        if not b:
            break
        n += len(b)
    p.wait()
    return t1 - t0, time.perf_counter() - t0, n


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--tampxz", default=os.path.join(here, "..", "build", "release", "cmd", "tampxz", "tampxz"))
    ap.add_argument("--runs", type=int, default=7)
    a = ap.parse_args()
    cmds = {"tampxz": [a.tampxz, "-dc", a.file], "xz": ["xz", "-dc", "-T1", a.file]}
    res = {k: [] for k in cmds}
    for _ in range(a.runs):
        for k, c in cmds.items():
            res[k].append(first_byte(c))
    print("%-8s %12s %12s %10s %10s %12s" % ("", "first best", "first med", "all best", "all med", "bytes"))
    for k, r in res.items():
        f = [x[0] * 1000 for x in r]
        t = [x[1] * 1000 for x in r]
        print("%-8s %10.1fms %10.1fms %8.0fms %8.0fms %12d" % (
            k, min(f), statistics.median(f), min(t), statistics.median(t), r[0][2]))


if __name__ == "__main__":
    main()
