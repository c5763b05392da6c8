#!/usr/bin/env python3
"""What a --range read costs against a full decode, side by side in one run.

Concatenates the corpus (about 40 MB), compresses it into blocks of
--block-size (1 MiB) with tampxz and with xz, then measures CPU time
(user + system, best of --runs) of:
  full    tampxz -dc FILE > /dev/null
  range   tampxz -dc --range=START:LENGTH FILE (a few KB in the middle, and at the end)
  block   tampxz -dc of a file holding one block of the same size: what
          decoding one block costs, start-up included
and prints range/full (target: under 10%) and range - block (target: under
1 ms of CPU beyond one block's decoding). Every range output is checked
against the slice of the original.

usage: bench/range.py [--runs 7] [--corpus DIR] [--block-size 1MiB] TAMPXZ
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile


def cpu(cmd, out=subprocess.DEVNULL):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, stdout=out, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def parse_size(s):
    for unit, shift in (("KiB", 10), ("MiB", 20), ("GiB", 30), ("K", 10), ("M", 20), ("G", 30)):
        if s.endswith(unit):
            return int(s[:-len(unit)]) << shift
    return int(s)


def best(cmd, runs):
    return min(cpu(cmd) for _ in range(runs))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("tampxz")
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    ap.add_argument("--block-size", default="1MiB")
    ap.add_argument("--length", type=int, default=4096)
    ap.add_argument("--runs", type=int, default=7)
    a = ap.parse_args()
    t = a.tampxz
    with tempfile.TemporaryDirectory() as tmp:
        data_path = os.path.join(tmp, "data")
        with open(data_path, "wb") as out:
            for f in sorted(os.listdir(a.corpus)):
                p = os.path.join(a.corpus, f)
                if os.path.isfile(p):
                    with open(p, "rb") as fin:
                        out.write(fin.read())
        data = open(data_path, "rb").read()
        files = {}
        files["tampxz -6 -T0"] = os.path.join(tmp, "ours.xz")
        subprocess.run([t, "-6", "-T0", "--block-size=" + a.block_size, "-kc", data_path],
                       stdout=open(files["tampxz -6 -T0"], "wb"), check=True)
        files["xz -6 -T0"] = os.path.join(tmp, "xz.xz")
        subprocess.run(["xz", "-6", "-T0", "--block-size=" + a.block_size, "-kc", data_path],
                       stdout=open(files["xz -6 -T0"], "wb"), check=True)
        # One block of the same size from the middle, for the cost of one block.
        size = len(data)
        mid = size // 2
        block_path = os.path.join(tmp, "block")
        block_bytes = parse_size(a.block_size)
        with open(block_path, "wb") as out:
            out.write(data[mid:mid + block_bytes])
        one = os.path.join(tmp, "block.xz")
        subprocess.run([t, "-6", "-kc", block_path], stdout=open(one, "wb"), check=True)

        print("%d MB in blocks of %s; range of %d bytes; CPU seconds, best of %d" %
              (size // 1000000, a.block_size, a.length, a.runs))
        print("%-16s %8s %8s %8s %8s %8s %10s" %
              ("file", "full", "block", "mid", "end", "mid/full", "mid-block"))
        for name, path in files.items():
            for start in (mid + 12345, size - a.length):
                got = os.path.join(tmp, "got")
                cpu([t, "-dc", "--range=%d:%d" % (start, a.length), path], out=open(got, "wb"))
                if open(got, "rb").read() != data[start:start + a.length]:
                    sys.exit("%s: wrong bytes for the range at %d" % (name, start))
            full = best([t, "-dc", path], max(2, a.runs // 3))
            block = best([t, "-dc", one], a.runs)
            rmid = best([t, "-dc", "--range=%d:%d" % (mid + 12345, a.length), path], a.runs)
            rend = best([t, "-dc", "--range=%d:%d" % (size - a.length, a.length), path], a.runs)
            print("%-16s %8.4f %8.4f %8.4f %8.4f %7.2f%% %8.2f ms" %
                  (name, full, block, rmid, rend, 100 * rmid / full, 1000 * (rmid - block)))


if __name__ == "__main__":
    main()
