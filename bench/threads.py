#!/usr/bin/env python3
"""Threaded compression and decompression of tampxz against xz, run by hand.

Builds an input of at least --min-mb MB from the corpus (bench/big_input.py,
in a temporary directory) and measures side by side in one run, each command
--runs times in turn (the fastest run counts; the spread is min..max):

  compression    tampxz -6 -T0, tampxz -6 -T1 (one block), tampxz -6 -T1 with
                 the -T0 block size, xz -6 -T0: MB/s of input, size, peak RSS
  decompression  tampxz -dc -T0 and -T1 and xz -dc -T0 of our multi-block
                 file and of xz's, to /dev/null and (-T0) to a file: MB/s of
                 output, peak RSS
  scaling        tampxz -6 with 1, 2, 4, 8 and all threads, and tampxz -dc
                 of our file and of xz's, against our -T1 and xz -dc -T0

Outputs are checked against the input. The load average is printed before
and after, since other work on the machine changes every figure; the CPU
seconds (user and system) show the work done whatever the load.

usage: bench/threads.py [--tampxz build/release/cmd/tampxz/tampxz] [--min-mb 300]
                        [--runs 3] [--skip-scaling] [--decompression-only]
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time


def run(cmd, stdin_path, stdout_path):
    """Runs cmd under /usr/bin/time with files as standard input and output;
    returns (seconds, peak RSS in KiB, CPU seconds)."""
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout, \
            tempfile.NamedTemporaryFile("r") as tf:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", tf.name] + cmd,
                           stdin=fin, stdout=fout, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
        if p.returncode != 0:
            sys.exit("%s failed: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
        rss, user, sys_ = tf.read().strip().splitlines()[-1].split()
        return dt, int(rss), float(user) + float(sys_)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.hexdigest()


def measure(cmds, stdin_path, outs, runs):
    """Runs the commands in turn, runs times; per command the list of times,
    the peak KiB and the least CPU seconds."""
    res = [([], 0, float("inf")) for _ in cmds]
    for _ in range(runs):
        for i, c in enumerate(cmds):
            dt, rss, cpu = run(c, stdin_path, outs[i])
            res[i] = (res[i][0] + [dt], max(res[i][1], rss), min(res[i][2], cpu))
    return res


def load():
    return open("/proc/loadavg").read().split()[0]


def line(name, size_mb, r, extra=""):
    times, rss, cpu = r
    best = min(times)
    print("  %-34s %7.1f MB/s  %6.2f s (%5.2f..%5.2f, median %5.2f)  cpu %6.1f s  %6.0f MiB%s" % (
        name, size_mb / best, best, min(times), max(times), sorted(times)[len(times) // 2], cpu, rss / 1024,
        extra))
    return best


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--tampxz", default=os.path.join(here, "..", "build", "release", "cmd", "tampxz", "tampxz"))
    ap.add_argument("--min-mb", type=int, default=300)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--skip-scaling", action="store_true")
    ap.add_argument("--decompression-only", action="store_true",
                    help="compress once with -T0 (ours and xz's) and measure only decompression")
    a = ap.parse_args()
    t = os.path.abspath(a.tampxz)
    cores = os.cpu_count()
    block = "%dMiB" % 24  # -6: three times the 8 MiB dictionary

    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "input")
        subprocess.run([sys.executable, os.path.join(here, "big_input.py"), src, "--min-mb", str(a.min_mb)], check=True)
        mb = os.path.getsize(src) / 1e6
        want = digest(src)
        print("load average %s; %d cores" % (load(), cores))

        names = ["our -T0", "our -T1 (one block)", "our -T1 --block-size=" + block, "xz -T0"]
        cmds = [[t, "-6", "-T", "0", "-c"], [t, "-6", "-T", "1", "-c"],
                [t, "-6", "-T", "1", "--block-size=" + block, "-c"], ["xz", "-6", "-T0", "-c"]]
        outs = [os.path.join(tmp, n) for n in ("t0.xz", "t1.xz", "t1b.xz", "x.xz")]
        if a.decompression_only:
            for i in (0, 3):
                run(cmds[i], src, outs[i])
        else:
            print("compression, -6 (%.0f MB)" % mb)
            slow = measure(cmds[1:3], src, outs[1:3], max(1, a.runs - 1))
            fast = measure([cmds[0], cmds[3]], src, [outs[0], outs[3]], a.runs)
            res = [fast[0], slow[0], slow[1], fast[1]]
            best = [line(names[i], mb, res[i], "  %d bytes" % os.path.getsize(outs[i]))
                    for i in range(4)]
            s0, s1b = os.path.getsize(outs[0]), os.path.getsize(outs[2])
            print("  ratios: -T0 speed %.2fx our -T1, %.2fx xz -T0; size %+.3f%% of -T1 at the same block size;"
                  " peak memory %.2fx xz -T0's" % (best[1] / best[0], best[3] / best[0], 100.0 * (s0 - s1b) / s1b,
                                                  res[0][1] / res[3][1]))

        print("decompression (%.0f MB of output; to /dev/null unless said)" % mb)
        for f in (outs[0], outs[3]):
            for c in ([t, "-dc", "-T", "0"], ["xz", "-dc", "-T0"]):
                out = os.path.join(tmp, "back")
                run(c, f, out)
                if digest(out) != want:
                    sys.exit("%s of %s: wrong output" % (" ".join(c), f))
        back = os.path.join(tmp, "back")
        files = [("ours", outs[0]), ("xz's", outs[3])]
        xz_t0 = {}
        names = ["our -T0", "our -T1", "xz -T0", "our -T0 to a file", "xz -T0 to a file"]
        cmds = [[t, "-dc", "-T", "0"], [t, "-dc", "-T", "1"], ["xz", "-dc", "-T0"],
                [t, "-dc", "-T", "0"], ["xz", "-dc", "-T0"]]
        for label, f in files:
            res = measure(cmds, f, [os.devnull] * 3 + [back] * 2, a.runs)
            best = [line("%s of %s" % (names[i], label), mb, res[i]) for i in range(5)]
            xz_t0[f] = best[2]
            print("  ratios, %s file: -T0 %.2fx our -T1, %.2fx xz -T0, %.2fx xz -T0 to a file;"
                  " peak memory %.0f MiB against xz's %.0f MiB (%.2fx)" % (
                      label, best[1] / best[0], best[2] / best[0], best[4] / best[3],
                      res[0][1] / 1024, res[2][1] / 1024, res[0][1] / res[2][1]))

        threads = sorted(set([1, 2, 4, 8, cores]))
        if not a.skip_scaling and not a.decompression_only:
            print("scaling of compression: MB/s against threads (-6 with %s blocks)" % block)
            print("  %8s %12s %10s" % ("threads", "compress", "speedup"))
            base = None
            for n in threads:
                c = measure([[t, "-6", "-T", str(n), "--block-size=" + block, "-c"]], src, [outs[2]], 1)[0]
                ct = min(c[0])
                base = base or ct
                print("  %8d %12.1f %9.2fx" % (n, mb / ct, base / ct))
        if not a.skip_scaling:
            for label, f in files:
                print("scaling of decompression, %s file: MB/s (best, spread), against our -T1 and xz -T0" % label)
                print("  %8s %10s %17s %9s %9s %9s" % ("threads", "MB/s", "seconds", "vs -T1", "vs xz", "peak MiB"))
                base = None
                for n in threads:
                    times, rss, _ = measure([[t, "-dc", "-T", str(n)]], f, [os.devnull], a.runs)[0]
                    d = min(times)
                    base = base or d
                    print("  %8d %10.1f %5.2f (%4.2f..%4.2f) %8.2fx %8.2fx %9.0f" % (
                        n, mb / d, d, min(times), max(times), base / d, xz_t0[f] / d, rss / 1024))
        print("load average %s" % load())


if __name__ == "__main__":
    main()
