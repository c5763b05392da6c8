#!/usr/bin/env python3
"""Writes small seed inputs for the fuzz targets into DIR, made with Python's
lzma module as the peer: raw LZMA2 chunk sequences, .xz streams with each
check kind and block sizes in their headers, and .lzma streams.

    make_seeds.py TARGET DIR
"""
import lzma
import os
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


for i, s in enumerate(samples):
    if target in ("fuzz_lzma2_reader",):
        for dict_size in (4096, 1 << 16):
            raw = lzma.compress(s, format=lzma.FORMAT_RAW,
                                filters=[{"id": lzma.FILTER_LZMA2, "dict_size": dict_size}])
            put(f"raw{i}-{dict_size}.lzma2", raw)
    if target in ("fuzz_xz_reader", "fuzz_detect"):
        for check in (lzma.CHECK_NONE, lzma.CHECK_CRC32, lzma.CHECK_CRC64, lzma.CHECK_SHA256):
            put(f"s{i}-c{check}.xz", lzma.compress(s, check=check, preset=1))
    if target in ("fuzz_lzma_reader", "fuzz_detect"):
        put(f"s{i}.lzma", lzma.compress(s, format=lzma.FORMAT_ALONE, preset=1))
