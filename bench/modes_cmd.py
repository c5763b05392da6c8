#!/usr/bin/env python3
"""Benchmark of the operation modes -t and -l against xz, run by hand.

For every file of the corpus, xz -T1 writes an .xz file of 1 MiB blocks;
all of them concatenated (with stream padding) make one multi-stream file.
Side by side in one run, alternating the two programs, it measures
  test   tampxz -t FILE   vs  xz -t -T1 FILE   (MB/s of uncompressed data)
  list   tampxz -lv FILE  vs  xz -lv FILE      (on the concatenated file)
and prints the fastest and slowest run of each and the ratio of the
fastest runs (tampxz time / xz time; below 1 means tampxz is faster).

usage: bench/modes_cmd.py [--tampxz build/release/cmd/tampxz/tampxz]
                          [--corpus ../shared/corpus] [--runs 5]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time


def timed(cmd):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
    return dt


def compare(label, ours, theirs, runs, size=None):
    times = [[], []]
    for _ in range(runs):
        times[0].append(timed(ours))
        times[1].append(timed(theirs))
    (a_min, a_max), (b_min, b_max) = [(min(t), max(t)) for t in times]
    speed = ""
    if size:
        speed = "  %7.1f vs %7.1f MB/s" % (size / a_min / 1e6, size / b_min / 1e6)
    print("%-28s tampxz %.4f..%.4f s  xz %.4f..%.4f s  ratio %.2f%s" %
          (label, a_min, a_max, b_min, b_max, a_min / b_min, speed))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--tampxz", default=os.path.join(here, "..", "build", "release", "cmd", "tampxz", "tampxz"))
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    if not os.path.isdir(a.corpus):
        sys.exit("no corpus at %s" % a.corpus)
    names = sorted(n for n in os.listdir(a.corpus)
                   if os.path.isfile(os.path.join(a.corpus, n)) and not n.isupper() and "." in n
                   and not n.endswith(".md"))
    with tempfile.TemporaryDirectory() as tmp:
        whole = os.path.join(tmp, "all.xz")
        with open(whole, "wb") as out:
            for n in names:
                src = os.path.join(a.corpus, n)
                xzf = os.path.join(tmp, n + ".xz")
                with open(xzf, "wb") as f:
                    subprocess.run(["xz", "-T1", "-6", "-c", "--block-size=1MiB", src], stdout=f, check=True)
                compare("-t " + n, [a.tampxz, "-t", xzf], ["xz", "-t", "-T1", xzf], a.runs,
                        os.path.getsize(src))
                with open(xzf, "rb") as f:
                    out.write(f.read())
                out.write(b"\0" * 8)
        compare("-lv all (%d streams)" % len(names), [a.tampxz, "-lv", whole], ["xz", "-lv", whole], a.runs)
        compare("-l all", [a.tampxz, "-l", whole], ["xz", "-l", whole], a.runs)


if __name__ == "__main__":
    main()
