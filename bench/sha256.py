#!/usr/bin/env python3
"""Our SHA-256 against OpenSSL's on this machine, run by hand.

Alternating the three in each round, it measures in MB/s of CPU time:
  ours     build/release/bench/bench_sha256 (the portable form and, where the
           CPU has them, the SHA instructions), 64 MiB in 64 KiB pieces
  openssl  `openssl speed -evp sha256 -bytes 65536` (OpenSSL's own figure,
           which counts user CPU time), when the openssl command exists
  hashlib  Python's hashlib.sha256 (OpenSSL's code underneath) over the
           same 64 MiB in 64 KiB pieces, process CPU time
and prints the best of each and the ratio ours / OpenSSL (above 1 means
ours is faster).

usage: bench/sha256.py [--bench build/release/bench/bench_sha256] [--runs 3]
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time


def ours(bench):
    out = subprocess.run([bench, "64", "3"], check=True, capture_output=True, text=True).stdout
    return {m.group(1): float(m.group(2)) for m in re.finditer(r"^(\S+)\s+([0-9.]+) MB/s", out, re.M)}


def openssl():
    p = subprocess.run(["openssl", "speed", "-evp", "sha256", "-bytes", "65536", "-seconds", "2"],
                       capture_output=True, text=True)
    m = re.search(r"^sha256\s+([0-9.]+)k", p.stdout, re.M)
    if p.returncode != 0 or not m:
        sys.exit("openssl speed failed: " + p.stderr)
    return float(m.group(1)) * 1000 / 1e6


def hashlib_speed(data):
    best = 1e30
    for _ in range(3):
        h = hashlib.sha256()
        view = memoryview(data)
        t0 = time.process_time()
        for at in range(0, len(data), 65536):
            h.update(view[at:at + 65536])
        h.digest()
        best = min(best, time.process_time() - t0)
    return len(data) / best / 1e6


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default=os.path.join(root, "build/release/bench/bench_sha256"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    if not os.access(args.bench, os.X_OK):
        sys.exit(args.bench + " is missing: build build/release first")
    have_openssl = shutil.which("openssl") is not None
    data = os.urandom(64 << 20)
    best = {}
    for _ in range(args.runs):
        for name, speed in ours(args.bench).items():
            best[name] = max(best.get(name, 0), speed)
        if have_openssl:
            best["openssl"] = max(best.get("openssl", 0), openssl())
        best["hashlib"] = max(best.get("hashlib", 0), hashlib_speed(data))
    for name, speed in best.items():
        print("%-9s %8.1f MB/s" % (name, speed))
    fastest = best.get("sha-ni", best["portable"])
    ref = best.get("openssl", best["hashlib"])
    print("ours / OpenSSL: %.3f" % (fastest / ref))


if __name__ == "__main__":
    main()
