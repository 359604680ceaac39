#!/usr/bin/env python3
"""Writes a names-only binary data file for load benchmarks: N examples of K
features each, names drawn from a Zipf-like vocabulary of V names.
Usage: gen_names.py OUT [N=1000000] [K=50] [V=500000]"""
import itertools
import random
import sys


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    k = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    v = int(sys.argv[4]) if len(sys.argv) > 4 else 500_000
    rng = random.Random(7)
    # Rank r has weight 1 / (r + 10): heavy head, long tail that still reaches
    # most of the vocabulary.
    cum = list(itertools.accumulate(1.0 / (r + 10) for r in range(v)))
    # Frequent names are short, as in text: rank r is r written in base 36.
    names = [base36(r) for r in range(v)]
    with open(out, "w") as f:
        for _ in range(n):
            feats = rng.choices(names, cum_weights=cum, k=k)
            f.write("%d %s\n" % (rng.getrandbits(1), " ".join(feats)))


def base36(r):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    s = digits[r % 36]
    while r >= 36:
        r //= 36
        s = digits[r % 36] + s
    return s


if __name__ == "__main__":
    main()
