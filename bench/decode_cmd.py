#!/usr/bin/env python3
"""Decompression through the command, one or more tampxz builds beside
xz -dc -T1, in one run.

Compresses every corpus file once with each maker asked for (xz -6 and -9,
tampxz -6 and -6e, 7-Zip at -mx=6; all on one thread), then decodes each
file with xz and with every tampxz given, alternating, --runs times. The
fastest run counts: its wall time and, separately, the least CPU time (user
+ system) seen, which other load on the machine disturbs less. Peak RSS is
the largest seen. Prints MB/s of output and the ratios to xz per file and in
total, and checks every output. With --instructions it also counts the
instructions of one decode of each file under callgrind (repeatable
whatever the load) and prints them per decoded byte.

usage: bench/decode_cmd.py [--runs 5] [--makers xz6,xz9,t6,t6e,7z] [--corpus DIR]
                           [--instructions] TAMPXZ [TAMPXZ...]
The first TAMPXZ also makes the tampxz files.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def run(cmd, stdin_path, stdout_path):
    """Wall seconds, CPU seconds (user + system) and peak RSS in KiB. The CPU
    time comes from the kernel's account of the process tree, to the
    microsecond; the peak RSS from /usr/bin/time, which sees only the
    command (the account would include the forked Python)."""
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout, \
            tempfile.NamedTemporaryFile("r") as tf:
        t0 = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", tf.name] + cmd,
                             stdin=fin, stdout=fout, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, ru = os.wait4(p.pid, 0)
        dt = time.perf_counter() - t0
        p.stderr.close()
        if status != 0:
            sys.exit("%s failed: %s" % (" ".join(cmd), err.decode(errors="replace")))
        return dt, ru.ru_utime + ru.ru_stime, int(tf.read().strip().splitlines()[-1])


def instructions(cmd, stdin_path):
    """Instructions of one run under callgrind."""
    with open(stdin_path, "rb") as fin:
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                           stdin=fin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(r"refs:\s+([\d,]+)", p.stderr.decode(errors="replace"))
    if p.returncode != 0 or not m:
        sys.exit("callgrind of %s failed" % " ".join(cmd))
    return int(m.group(1).replace(",", ""))


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.hexdigest()


def make(maker, tampxz, src, dst):
    """Compresses src into dst with the named maker."""
    if maker == "7z":
        if shutil.which("7zz") is None:
            sys.exit("7zz is not installed (Debian package 7zip)")
        tmp = dst + ".7z.xz"
        subprocess.run(["7zz", "a", "-txz", "-mx=6", "-mmt=1", tmp, src], stdout=subprocess.DEVNULL, check=True)
        os.replace(tmp, dst)
        return
    cmd = {"xz6": ["xz", "-6", "-T1"], "xz9": ["xz", "-9", "-T1"],
           "t6": [tampxz, "-6", "-T1"], "t6e": [tampxz, "-6e", "-T1"]}[maker]
    with open(src, "rb") as fin, open(dst, "wb") as fout:
        subprocess.run(cmd + ["-c"], stdin=fin, stdout=fout, check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("tampxz", nargs="+")
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    ap.add_argument("--makers", default="xz6", help="comma-separated: xz6, xz9, t6, t6e, 7z")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--instructions", action="store_true", help="also count instructions with callgrind")
    a = ap.parse_args()
    files = sorted(f for f in os.listdir(a.corpus)
                   if os.path.isfile(os.path.join(a.corpus, f)) and os.path.getsize(os.path.join(a.corpus, f)) > 100000)
    tampxz = [os.path.abspath(t) for t in a.tampxz]
    cmds = [["xz", "-dc", "-T1"]] + [[t, "-dc"] for t in tampxz]
    names = ["xz"] + ["t%d" % i for i in range(len(tampxz))]
    for i, t in enumerate(tampxz):
        print("t%d = %s" % (i, t))
    with tempfile.TemporaryDirectory() as tmp:
        for maker in a.makers.split(","):
            tot = [0.0] * len(cmds)
            totcpu = [0.0] * len(cmds)
            totins = [0] * len(cmds)
            peak = [0] * len(cmds)
            total_mb = 0.0
            print("\nfiles written by %s; MB/s of output (wall), ratio to xz wall and CPU time%s" % (
                maker, ", instructions per byte" if a.instructions else ""))
            print("%-16s %6s" % ("file", "MB") + "".join(
                " | %5s MB/s wall  cpu%s" % (n, " ins/B" if a.instructions else "") for n in names))
            for f in files:
                src = os.path.join(a.corpus, f)
                xzf = os.path.join(tmp, "in.xz")
                make(maker, tampxz[0], src, xzf)
                want = digest(src)
                best = [float("inf")] * len(cmds)
                cpu = [float("inf")] * len(cmds)
                out = os.path.join(tmp, "out")
                for _ in range(a.runs):
                    for i, c in enumerate(cmds):
                        dt, ct, rss = run(c, xzf, out)
                        best[i] = min(best[i], dt)
                        cpu[i] = min(cpu[i], ct)
                        peak[i] = max(peak[i], rss)
                        if digest(out) != want:
                            sys.exit("%s: %s output differs" % (f, names[i]))
                ins = [instructions(c, xzf) if a.instructions else 0 for c in cmds]
                size = os.path.getsize(src)
                mb = size / 1e6
                total_mb += mb
                line = "%-16s %6.2f" % (f, mb)
                for i in range(len(cmds)):
                    tot[i] += best[i]
                    totcpu[i] += cpu[i]
                    totins[i] += ins[i]
                    line += " | %10.1f %5.2f %4.2f" % (mb / best[i], best[0] / best[i], cpu[0] / cpu[i])
                    if a.instructions:
                        line += " %5.1f" % (ins[i] / size)
                print(line)
            line = "%-16s %6.2f" % ("total", total_mb)
            for i in range(len(cmds)):
                line += " | %10.1f %5.2f %4.2f" % (total_mb / tot[i], tot[0] / tot[i], totcpu[0] / totcpu[i])
                if a.instructions:
                    line += " %5.1f" % (totins[i] / (total_mb * 1e6))
            print(line)
            print("peak RSS MiB: " + ", ".join("%s %.1f" % (names[i], peak[i] / 1024) for i in range(len(cmds))))


if __name__ == "__main__":
    main()
