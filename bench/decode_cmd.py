#!/usr/bin/env python3
"""Decompression through the command, one or more tampxz builds beside
xz -dc -T1, in one run.

Compresses every corpus file with `xz -PRESET -T1` once, then decodes each
.xz with xz and with every tampxz given, alternating, --runs times; the
fastest run counts, peak RSS is the largest seen. Prints MB/s of output and
the ratio to xz per file and in total, and checks every output.

usage: bench/decode_cmd.py [--runs 5] [--preset 6] [--corpus DIR] TAMPXZ [TAMPXZ...]
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time


def run(cmd, stdin_path, stdout_path):
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout, \
            tempfile.NamedTemporaryFile("r") as tf:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", tf.name] + cmd,
                           stdin=fin, stdout=fout, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
        if p.returncode != 0:
            sys.exit("%s failed: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
        return dt, int(tf.read().strip().splitlines()[-1])


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.hexdigest()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("tampxz", nargs="+")
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    ap.add_argument("--preset", type=int, default=6)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    files = sorted(f for f in os.listdir(a.corpus)
                   if os.path.isfile(os.path.join(a.corpus, f)) and os.path.getsize(os.path.join(a.corpus, f)) > 100000)
    cmds = [["xz", "-dc", "-T1"]] + [[t, "-dc"] for t in a.tampxz]
    names = ["xz"] + ["t%d" % i for i in range(len(a.tampxz))]
    tot = [0.0] * len(cmds)
    peak = [0] * len(cmds)
    total_mb = 0.0
    hdr = "%-16s %7s" % ("file", "MB") + "".join(" | %7s MB/s %6s" % (n, "ratio") for n in names)
    print(hdr)
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            src = os.path.join(a.corpus, f)
            xzf = os.path.join(tmp, "in.xz")
            with open(src, "rb") as fin, open(xzf, "wb") as fout:
                subprocess.run(["xz", "-%d" % a.preset, "-T1", "-c"], stdin=fin, stdout=fout, check=True)
            want = digest(src)
            best = [float("inf")] * len(cmds)
            for _ in range(a.runs):
                for i, c in enumerate(cmds):
                    out = os.path.join(tmp, "out")
                    dt, rss = run(c, xzf, out)
                    best[i] = min(best[i], dt)
                    peak[i] = max(peak[i], rss)
                    if digest(out) != want:
                        sys.exit("%s: %s output differs" % (f, names[i]))
            mb = os.path.getsize(src) / 1e6
            total_mb += mb
            line = "%-16s %7.2f" % (f, mb)
            for i in range(len(cmds)):
                tot[i] += best[i]
                line += " | %12.1f %6.2f" % (mb / best[i], best[0] / best[i])
            print(line)
    line = "%-16s %7.2f" % ("total", total_mb)
    for i in range(len(cmds)):
        line += " | %12.1f %6.2f" % (total_mb / tot[i], tot[0] / tot[i])
    print(line)
    print("peak RSS MiB: " + ", ".join("%s %.1f" % (names[i], peak[i] / 1024) for i in range(len(cmds))))
    for i, t in enumerate(a.tampxz):
        print("t%d = %s" % (i, t))


if __name__ == "__main__":
    main()
