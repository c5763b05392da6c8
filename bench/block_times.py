#!/usr/bin/env python3
"""How fast threaded decompression of a multi-block .xz file can be at best,
run by hand.

Cuts the file's single stream into one .xz file per block (in a temporary
directory) and times, best of --runs, in turn in each round:

  the whole file    tampxz -dc -T1
  each block alone  tampxz -dc -T1 on its file
  all blocks at once  one tampxz -dc -T1 per block file, all started together

The slowest block alone bounds what any number of threads can reach: the
whole file's -T1 time divided by it is the best speed-up with no overhead at
all. The blocks decoded at once by separate processes show how much slower a
block gets while the others run beside it (shared caches, memory, clocks), a
cost no threaded reader avoids. Compare with tampxz -dc -T0 in the same round.

usage: bench/block_times.py FILE.xz [--tampxz build/release/cmd/tampxz/tampxz] [--runs 3]
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def vli(b, i):
    v, s = 0, 0
    while True:
        c = b[i]
        i += 1
        v |= (c & 0x7F) << s
        s += 7
        if c < 0x80:
            return v, i


def enc(v):
    o = bytearray()
    while v >= 0x80:
        o.append((v & 0x7F) | 0x80)
        v >>= 7
    o.append(v)
    return bytes(o)


def split(data, prefix):
    """Writes one single-block .xz file per block of data's only stream."""
    if data[:6] != b"\xfd7zXZ\x00":
        sys.exit("not an .xz file")
    flags = data[6:8]
    backward = (struct.unpack("<I", data[-8:-4])[0] + 1) * 4
    index = data[-12 - backward:-12]
    count, i = vli(index, 1)
    records = []
    for _ in range(count):
        unpadded, i = vli(index, i)
        size, i = vli(index, i)
        records.append((unpadded, size))
    if 12 + sum(u + (-u % 4) for u, _ in records) + backward + 12 != len(data):
        sys.exit("only files of one stream without padding can be cut")
    header = b"\xfd7zXZ\x00" + flags + struct.pack("<I", zlib.crc32(flags))
    names, pos = [], 12
    for k, (unpadded, size) in enumerate(records):
        total = unpadded + (-unpadded % 4)
        idx = b"\x00" + enc(1) + enc(unpadded) + enc(size)
        idx += b"\x00" * (-len(idx) % 4)
        idx += struct.pack("<I", zlib.crc32(idx))
        tail = struct.pack("<I", len(idx) // 4 - 1) + flags
        footer = struct.pack("<I", zlib.crc32(tail)) + tail + b"YZ"
        name = "%s.%03d.xz" % (prefix, k)
        with open(name, "wb") as f:
            f.write(header + data[pos:pos + total] + idx + footer)
        names.append(name)
        pos += total
    return names


def timed(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0


def together(cmds):
    t0 = time.perf_counter()
    ps = [subprocess.Popen(c, stdout=subprocess.DEVNULL) for c in cmds]
    for p in ps:
        if p.wait() != 0:
            sys.exit("%s failed" % " ".join(p.args))
    return time.perf_counter() - t0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--tampxz", default=os.path.join(here, "..", "build", "release", "cmd", "tampxz", "tampxz"))
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    t = os.path.abspath(a.tampxz)
    with open(a.file, "rb") as f:
        data = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        blocks = split(data, os.path.join(tmp, "block"))
        print("load average %s; %d blocks" % (open("/proc/loadavg").read().split()[0], len(blocks)))
        whole = t0 = both = float("inf")
        alone = [float("inf")] * len(blocks)
        for _ in range(a.runs):
            whole = min(whole, timed([t, "-dc", "-T1", a.file]))
            t0 = min(t0, timed([t, "-dc", "-T0", a.file]))
            for k, b in enumerate(blocks):
                alone[k] = min(alone[k], timed([t, "-dc", "-T1", b]))
            both = min(both, together([[t, "-dc", "-T1", b] for b in blocks]))
        print("load average %s" % open("/proc/loadavg").read().split()[0])
        total = sum(alone)
        for k, s in enumerate(alone):
            print("  block %3d alone %6.3f s  %5.1f%% of the blocks' sum" % (k, s, 100 * s / total))
        slow = max(alone)
        print("whole file -T1 %.3f s; blocks alone: sum %.3f s, slowest %.3f s; all blocks at once %.3f s;"
              " -T0 %.3f s" % (whole, total, slow, both, t0))
        print("speed-up over -T1: at best %.2fx (slowest block alone), %.2fx with the blocks side by side"
              " (separate processes), -T0 %.2fx" % (whole / slow, whole / both, whole / t0))


if __name__ == "__main__":
    main()
