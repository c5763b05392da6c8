#!/usr/bin/env python3
"""Writes small seed inputs for the fuzz targets into DIR, made with Python's
lzma module as the peer: raw LZMA2 chunk sequences, .xz streams with each
check kind and block sizes in their headers, .xz streams whose chains put
delta and the branch filters before LZMA2 (ARM64 by the xz command, which
Python's module lacks), and .lzma streams.

    make_seeds.py TARGET DIR
"""
import lzma
import os
import shutil
import subprocess
import sys

target, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)

samples = [
    b"",
    b"a",
    b"hello hello hello hello, world\n" * 40,
    bytes(range(256)) * 8,
    os.urandom(3000),
    b"\x00" * 5000,
]


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


# Chains before LZMA2: each filter alone, with and without a start offset,
# and chains of two and three filters.
filter_chains = [
    ("delta", [{"id": lzma.FILTER_DELTA, "dist": 1}]),
    ("delta4", [{"id": lzma.FILTER_DELTA, "dist": 4}]),
    ("x86", [{"id": lzma.FILTER_X86}]),
    ("x86-start", [{"id": lzma.FILTER_X86, "start_offset": 0x1000}]),
    ("powerpc", [{"id": lzma.FILTER_POWERPC}]),
    ("ia64", [{"id": lzma.FILTER_IA64, "start_offset": 16}]),
    ("arm", [{"id": lzma.FILTER_ARM}]),
    ("armthumb", [{"id": lzma.FILTER_ARMTHUMB, "start_offset": 2}]),
    ("sparc", [{"id": lzma.FILTER_SPARC}]),
    ("x86-delta", [{"id": lzma.FILTER_X86}, {"id": lzma.FILTER_DELTA, "dist": 2}]),
    ("3", [{"id": lzma.FILTER_DELTA, "dist": 3}, {"id": lzma.FILTER_ARM},
           {"id": lzma.FILTER_X86, "start_offset": 8}]),
]

for i, s in enumerate(samples):
    if target in ("fuzz_lzma2_reader",):
        for dict_size in (4096, 1 << 16):
            raw = lzma.compress(s, format=lzma.FORMAT_RAW,
                                filters=[{"id": lzma.FILTER_LZMA2, "dict_size": dict_size}])
            put(f"raw{i}-{dict_size}.lzma2", raw)
    if target in ("fuzz_xz_reader", "fuzz_parallel_reader", "fuzz_detect"):
        for check in (lzma.CHECK_NONE, lzma.CHECK_CRC32, lzma.CHECK_CRC64, lzma.CHECK_SHA256):
            put(f"s{i}-c{check}.xz", lzma.compress(s, check=check, preset=1))
        for name, chain in filter_chains:
            filters = chain + [{"id": lzma.FILTER_LZMA2, "preset": 1}]
            put(f"s{i}-{name}.xz", lzma.compress(s, filters=filters))
        if shutil.which("xz"):
            for opts in (["--arm64"], ["--arm64=start=4096", "--delta=dist=2"]):
                made = subprocess.run(["xz"] + opts + ["--lzma2=preset=1", "-c"], input=s,
                                      capture_output=True).stdout
                put(f"s{i}-{'-'.join(o.strip('-').replace('=', '') for o in opts)}.xz", made)
    if target in ("fuzz_lzma_reader", "fuzz_detect"):
        put(f"s{i}.lzma", lzma.compress(s, format=lzma.FORMAT_ALONE, preset=1))
