#!/usr/bin/env python3
"""Filter benchmark of tampxz against xz -T1, run by hand.

On an executable of the corpus (ctest.elf) it measures, side by side in one
run:
  size      tampxz -PRESET, tampxz --x86 -PRESET (and --x86 -PRESETe when -e
            exists) against xz -PRESET and xz --x86 --lzma2=preset=PRESET
  decoding  tampxz -dc and xz -dc of the plain and the --x86 file: the time a
            converter adds to decoding, as the ratio filtered / plain
Each decoding runs --runs times, alternating; the fastest run counts and the
spread (slowest / fastest) is shown. Outputs are checked against the input.

usage: bench/filters.py [--tampxz build/cmd/tampxz/tampxz] [--file ../shared/corpus/ctest.elf]
                        [--preset 6] [--runs 5] [--filter x86]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time


def timed(cmd, stdin_path, stdout_path):
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout:
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdin=fin, stdout=fout, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
    return dt


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--tampxz", default=os.path.join(here, "..", "build", "cmd", "tampxz", "tampxz"))
    ap.add_argument("--file", default=os.path.join(here, "..", "..", "shared", "corpus", "ctest.elf"))
    ap.add_argument("--preset", type=int, default=6)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--filter", default="x86")
    a = ap.parse_args()
    p, f = str(a.preset), "--" + a.filter
    with open(a.file, "rb") as fh:
        data = fh.read()
    tmp = tempfile.mkdtemp(prefix="tampxz_filters_")
    has_e = subprocess.run([a.tampxz, "-" + p + "e", "-c"], input=b"x",
                           capture_output=True).returncode == 0
    makes = {
        "tampxz -" + p: [a.tampxz, "-" + p, "-c"],
        "tampxz %s -%s" % (f, p): [a.tampxz, f, "-" + p, "-c"],
        "xz -%s" % p: ["xz", "-T1", "-" + p, "-c"],
        "xz %s --lzma2=preset=%s" % (f, p): ["xz", "-T1", f, "--lzma2=preset=" + p, "-c"],
    }
    if has_e:
        makes["tampxz %s -%se" % (f, p)] = [a.tampxz, f, "-" + p + "e", "-c"]
    files = {}
    print("size of %s (%d bytes):" % (os.path.basename(a.file), len(data)))
    for name, cmd in makes.items():
        out = os.path.join(tmp, "%d.xz" % len(files))
        timed(cmd, a.file, out)
        files[name] = out
        print("  %-34s %10d" % (name, os.path.getsize(out)))
    if not has_e:
        print("  (tampxz has no -e: %s -%se not measured)" % (f, p))
    # Decoding: the plain and the filtered file of each program.
    pairs = [("tampxz", [a.tampxz, "-dc"], "tampxz -" + p, "tampxz %s -%s" % (f, p)),
             ("xz", ["xz", "-T1", "-dc"], "xz -%s" % p, "xz %s --lzma2=preset=%s" % (f, p))]
    times = {}
    for _ in range(a.runs):
        for prog, cmd, plain, filt in pairs:
            for which in (plain, filt):
                out = os.path.join(tmp, "out")
                dt = timed(cmd, files[which], out)
                with open(out, "rb") as fh:
                    if fh.read() != data:
                        sys.exit("%s -dc of %s: wrong output" % (prog, which))
                times.setdefault((prog, which), []).append(dt)
    print("decoding (best of %d, spread = slowest/fastest):" % a.runs)
    for prog, cmd, plain, filt in pairs:
        tp, tf = times[(prog, plain)], times[(prog, filt)]
        print("  %-6s plain %.3f s (spread %.2f)  %s %.3f s (spread %.2f)  filtered/plain %.3f"
              % (prog, min(tp), max(tp) / min(tp), f, min(tf), max(tf) / min(tf), min(tf) / min(tp)))
    tp = min(times[("tampxz", pairs[0][3])]) / min(times[("xz", pairs[1][3])])
    print("  tampxz/xz on the filtered file: %.3f" % tp)
    for fn in os.listdir(tmp):
        os.remove(os.path.join(tmp, fn))
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
