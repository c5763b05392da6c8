#!/usr/bin/env python3
"""Many small files: tampxz against xz -T1 side by side in one run, by hand.

Makes --files files of 10 to 2,000 bytes of text-like data (fixed seed) and
measures, alternating the two programs --runs times:
  dc        PROG -dc ALL.xz > /dev/null          (the .xz files xz wrote)
  c6        PROG -c -6 ALL > /dev/null
  inplace   PROG -6 ALL   in a fresh copy: outputs written, inputs deleted
            (tampxz makes its outputs durable before deleting; xz 5.4 does
            not sync)
  nosync    tampxz --no-sync -6 ALL   against the same xz run
It prints per case the fastest, median and slowest seconds, the ratio of the
medians (tampxz / xz) with the range of the per-round ratios, and the peak
resident memory of each program. Outputs are checked against the inputs.

usage: bench/small_files.py [--tampxz build/release/cmd/tampxz/tampxz]
                            [--xz xz] [--files 3000] [--runs 5] [--dir DIR]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORDS = ("the of and to in is was for on that with as by at from log error warning "
         "info debug request response user id time ms ok failed retry 200 404 500 GET "
         "POST /api/v1/items session token value key").split()


def make_files(d, n, seed=1):
    rnd = random.Random(seed)
    names = []
    for i in range(n):
        size = rnd.randint(10, 2000)
        parts = []
        length = 0
        while length < size:
            w = rnd.choice(WORDS) if rnd.random() < 0.9 else str(rnd.randint(0, 99999))
            parts.append(w)
            length += len(w) + 1
        data = (" ".join(parts) + "\n").encode()[:size]
        name = "f%05d.log" % i
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        names.append(name)
    return names


def timed(cmd, cwd, stdout=subprocess.DEVNULL):
    """Runs cmd under /usr/bin/time; returns (seconds, peak RSS in KiB)."""
    with tempfile.NamedTemporaryFile("r") as tf:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", tf.name] + cmd, cwd=cwd,
                           stdout=stdout, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
        if p.returncode != 0:
            sys.exit("%s failed (%d): %s" % (cmd[0], p.returncode, p.stderr.decode(errors="replace")[:500]))
        return dt, int(tf.read().strip().splitlines()[-1])


def check_inplace(d, names, src):
    for n in names:
        if os.path.exists(os.path.join(d, n)):
            sys.exit("%s: input not deleted" % n)
        if not os.path.exists(os.path.join(d, n + ".xz")):
            sys.exit("%s.xz: missing" % n)
    # Spot check: a few outputs decompress to their inputs.
    for n in names[:: max(1, len(names) // 20)]:
        out = subprocess.run(["xz", "-dc", os.path.join(d, n + ".xz")], capture_output=True).stdout
        with open(os.path.join(src, n), "rb") as f:
            if out != f.read():
                sys.exit("%s.xz: wrong content" % n)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--tampxz", default=os.path.join(here, "..", "build", "release", "cmd", "tampxz", "tampxz"))
    ap.add_argument("--xz", default="xz")
    ap.add_argument("--files", type=int, default=3000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default=None, help="work directory (default: a new one under /tmp)")
    ap.add_argument("--cases", default="dc,c6,inplace,nosync")
    a = ap.parse_args()
    tampxz = os.path.abspath(a.tampxz)
    work = a.dir or tempfile.mkdtemp(prefix="tampxz-small-")
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)
    names = make_files(src, a.files)
    xzs = [n + ".xz" for n in names]
    packed = os.path.join(work, "packed")
    shutil.rmtree(packed, ignore_errors=True)
    shutil.copytree(src, packed)
    subprocess.run([a.xz, "-T1", "-6"] + names, cwd=packed, check=True)
    total = sum(os.path.getsize(os.path.join(src, n)) for n in names)
    print("%d files, %d bytes in all; %d runs each, alternating" % (len(names), total, a.runs))

    def inplace(extra):
        def prep():
            d = os.path.join(work, "inplace")
            shutil.rmtree(d, ignore_errors=True)
            shutil.copytree(src, d)
            return d
        return prep

    cases = {
        "dc": ([tampxz, "-dc"] + xzs, [a.xz, "-T1", "-dc"] + xzs, lambda: packed),
        "c6": ([tampxz, "-c", "-6"] + names, [a.xz, "-T1", "-c", "-6"] + names, lambda: src),
        "inplace": ([tampxz, "-6"] + names, [a.xz, "-T1", "-6"] + names, inplace([])),
        "nosync": ([tampxz, "--no-sync", "-6"] + names, [a.xz, "-T1", "-6"] + names, inplace([])),
    }
    print("%-8s %-7s %8s %8s %8s %10s" % ("case", "prog", "min s", "median", "max s", "peak KiB"))
    for case in a.cases.split(","):
        tcmd, xcmd, prep = cases[case]
        res = {"tampxz": [], "xz": []}
        rss = {"tampxz": 0, "xz": 0}
        for _ in range(a.runs):
            for prog, cmd in (("tampxz", tcmd), ("xz", xcmd)):
                d = prep()
                dt, kib = timed(cmd, d)
                if case in ("inplace", "nosync"):
                    check_inplace(d, names, src)
                res[prog].append(dt)
                rss[prog] = max(rss[prog], kib)
        for prog in ("tampxz", "xz"):
            v = res[prog]
            print("%-8s %-7s %8.3f %8.3f %8.3f %10d" % (case, prog, min(v), statistics.median(v), max(v), rss[prog]))
        ratios = [t / x for t, x in zip(res["tampxz"], res["xz"])]
        print("%-8s ratio of medians %.2f (per round %.2f .. %.2f); peak memory ratio %.2f" % (
            case, statistics.median(res["tampxz"]) / statistics.median(res["xz"]), min(ratios), max(ratios),
            rss["tampxz"] / rss["xz"]))
    if not a.dir:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
