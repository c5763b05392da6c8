#!/usr/bin/env python3
"""Whole-command benchmark of tampxz against xz -T1, run by hand.

For every file of the corpus it measures, side by side in one run:
  compression    tampxz -PRESET -c  vs  xz -PRESET -T1 -c   (MB/s of input, size, peak RSS)
  decompression  tampxz -dc         vs  xz -dc -T1          (MB/s of output, peak RSS)
on the .xz file that xz wrote, and prints the ratios. Each command runs
--runs times, alternating the two programs; the fastest run counts, peak
memory is the largest seen. Both outputs are checked against the input.

With --extreme, tampxz compresses with -e at the preset (still beside plain
xz at the preset), and a second table compares decoding our -e output with
decoding xz's output, by both programs.

usage: bench/xz_cmd.py [--tampxz build/cmd/tampxz/tampxz] [--corpus ../shared/corpus]
                       [--preset 6] [--runs 3] [--extreme]
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time


def run(cmd, stdin_path, stdout_path):
    """Runs cmd with files as standard input and output under /usr/bin/time;
    returns (seconds, peak RSS in KiB)."""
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


def best(cmds, stdin_path, outs, runs):
    """Runs each command of cmds runs times, alternating; returns per command
    (best seconds, peak KiB)."""
    res = [[float("inf"), 0] for _ in cmds]
    for _ in range(runs):
        for i, c in enumerate(cmds):
            dt, rss = run(c, stdin_path, outs[i])
            res[i][0] = min(res[i][0], dt)
            res[i][1] = max(res[i][1], rss)
    return res


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--tampxz", default=os.path.join(here, "..", "build", "cmd", "tampxz", "tampxz"))
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    ap.add_argument("--preset", type=int, default=6)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--extreme", action="store_true")
    a = ap.parse_args()

    files = sorted(f for f in os.listdir(a.corpus)
                   if os.path.isfile(os.path.join(a.corpus, f)) and os.path.getsize(os.path.join(a.corpus, f)) > 100000)
    p = "-%d" % a.preset
    ours = [p, "-e"] if a.extreme else [p]
    dec = []  # per file: seconds of tampxz and xz on our output and on xz's
    tot = {"in": 0, "ct": 0.0, "cx": 0.0, "st": 0, "sx": 0, "dt": 0.0, "dx": 0.0}
    peak = {"ct": 0, "cx": 0, "dt": 0, "dx": 0}
    print("%-16s %9s | %8s %8s %6s | %10s %10s %6s | %7s %7s | %8s %8s %6s | %7s %7s" % (
        "file", "MB", "ourMB/s", "xzMB/s", "ratio", "our size", "xz size", "ratio",
        "ourMiB", "xzMiB", "ourMB/s", "xzMB/s", "ratio", "ourMiB", "xzMiB"))
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            src = os.path.join(a.corpus, f)
            size = os.path.getsize(src)
            ot, ox = os.path.join(tmp, "t.xz"), os.path.join(tmp, "x.xz")
            (ct, cmt), (cx, cmx) = best([[a.tampxz] + ours + ["-c"], ["xz", p, "-T1", "-c"]], src, [ot, ox], a.runs)
            st, sx = os.path.getsize(ot), os.path.getsize(ox)
            # Both outputs must decode to the input with the other program.
            chk = os.path.join(tmp, "chk")
            run(["xz", "-dc"], ot, chk)
            if digest(chk) != digest(src):
                sys.exit("%s: xz -dc of tampxz output differs from the input" % f)
            dt_, dx_ = os.path.join(tmp, "dt"), os.path.join(tmp, "dx")
            (dt, dmt), (dx, dmx) = best([[a.tampxz, "-dc"], ["xz", "-dc", "-T1"]], ox, [dt_, dx_], a.runs)
            if digest(dt_) != digest(src):
                sys.exit("%s: tampxz -dc of xz output differs from the input" % f)
            if a.extreme:
                (tt, _), (xt, _) = best([[a.tampxz, "-dc"], ["xz", "-dc", "-T1"]], ot, [dt_, dx_], a.runs)
                dec.append((f, size, tt, dt, xt, dx))
            mb = size / 1e6
            print("%-16s %9.2f | %8.2f %8.2f %6.2f | %10d %10d %6.3f | %7.1f %7.1f | %8.1f %8.1f %6.2f | %7.1f %7.1f" % (
                f, mb, mb / ct, mb / cx, cx / ct, st, sx, st / sx, cmt / 1024, cmx / 1024,
                mb / dt, mb / dx, dx / dt, dmt / 1024, dmx / 1024))
            tot["in"] += size
            tot["ct"] += ct
            tot["cx"] += cx
            tot["st"] += st
            tot["sx"] += sx
            tot["dt"] += dt
            tot["dx"] += dx
            peak["ct"] = max(peak["ct"], cmt)
            peak["cx"] = max(peak["cx"], cmx)
            peak["dt"] = max(peak["dt"], dmt)
            peak["dx"] = max(peak["dx"], dmx)
    mb = tot["in"] / 1e6
    print("%-16s %9.2f | %8.2f %8.2f %6.2f | %10d %10d %6.3f | %7.1f %7.1f | %8.1f %8.1f %6.2f | %7.1f %7.1f" % (
        "total", mb, mb / tot["ct"], mb / tot["cx"], tot["cx"] / tot["ct"], tot["st"], tot["sx"],
        tot["st"] / tot["sx"], peak["ct"] / 1024, peak["cx"] / 1024, mb / tot["dt"], mb / tot["dx"],
        tot["dx"] / tot["dt"], peak["dt"] / 1024, peak["dx"] / 1024))
    print("ratios: speed = tampxz MB/s / xz MB/s (higher is better), size = tampxz / xz (lower is better)")
    if dec:
        print()
        print("decoding MB/s of output: our %s -e file against xz's %s file" % (p, p))
        print("%-16s | %9s %9s %6s | %9s %9s %6s" % ("file", "tampxz-e", "tampxz-x", "ratio", "xz-e", "xz-x", "ratio"))
        t = [0.0] * 4
        n = 0
        for f, size, tt, dt, xt, dx in dec:
            mb = size / 1e6
            n += size
            for i, v in enumerate((tt, dt, xt, dx)):
                t[i] += v
            print("%-16s | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f" % (f, mb / tt, mb / dt, dt / tt, mb / xt, mb / dx, dx / xt))
        mb = n / 1e6
        print("%-16s | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f" % ("total", mb / t[0], mb / t[1], t[1] / t[0], mb / t[2], mb / t[3], t[3] / t[2]))
        print("ratio = speed on our -e file / speed on xz's file, by the same decoder (>= 1: ours decodes as fast)")


if __name__ == "__main__":
    main()
