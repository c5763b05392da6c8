#!/usr/bin/env python3
"""Writes a large benchmark input built from the corpus: the corpus files
concatenated COPIES times, each copy in a different file order and with a few
bytes changed every 64 KiB (from a seeded generator), so that no copy is an
exact repeat of another.

usage: bench/big_input.py OUT [--corpus ../shared/corpus] [--min-mb 300]
"""
import argparse
import os
import random
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    ap.add_argument("--min-mb", type=int, default=300)
    a = ap.parse_args()
    if not os.path.isdir(a.corpus):
        sys.exit("no corpus at %s" % a.corpus)
    names = sorted(f for f in os.listdir(a.corpus)
                   if os.path.isfile(os.path.join(a.corpus, f)) and os.path.getsize(os.path.join(a.corpus, f)) > 100000)
    data = [open(os.path.join(a.corpus, f), "rb").read() for f in names]
    total = sum(len(d) for d in data)
    copies = -(-a.min_mb * 1000000 // total)
    rng = random.Random(13)
    with open(a.out, "wb") as out:
        for c in range(copies):
            order = list(range(len(data)))
            rng.shuffle(order)
            for i in order:
                b = bytearray(data[i])
                for pos in range(rng.randrange(65536), len(b), 65536):
                    b[pos:pos + 8] = rng.randbytes(min(8, len(b) - pos))
                out.write(b)
    print("%s: %d bytes, %d copies of %d corpus files" % (a.out, os.path.getsize(a.out), copies, len(names)))


if __name__ == "__main__":
    main()
