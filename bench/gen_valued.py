#!/usr/bin/env python3
"""Writes a dense valued multiclass set in vorel's implicit layout: N training
lines, TEST, N/4 test lines, F features f1..fF whose values are LEVELS
levels spread over [0, 1] (LEVELS 0: six significant digits), K classes
drawn with unequal weights, each class a Gaussian cloud around its own
centre. Fixed seed: the same arguments write the same file.
Usage: gen_valued.py OUT N F K [LEVELS]
  letter-like: gen_valued.py letter.vorel 16000 16 26 16
  43,500 x 9, 7 classes: gen_valued.py shuttle.vorel 43500 9 7 0"""
import random
import sys


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    out, n, f, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    levels = int(sys.argv[5]) if len(sys.argv) == 6 else 0
    rng = random.Random(21)
    centres = [[rng.random() for _ in range(f)] for _ in range(k)]
    weights = [1.0 + 4.0 * rng.random() for _ in range(k)]

    def value(x):
        x = min(1.0, max(0.0, x))
        if levels > 1:
            return "%g" % (round(x * (levels - 1)) / (levels - 1))
        return "%.6g" % x

    def line(c):
        return " ".join([str(c)] + ["f%d %s" % (j + 1, value(rng.gauss(centres[c][j], 0.18)))
                                    for j in range(f)])

    with open(out, "w") as o:
        for part in (n, n // 4):
            for c in rng.choices(range(k), weights, k=part):
                o.write(line(c) + "\n")
            if part == n:
                o.write("TEST\n")


if __name__ == "__main__":
    main()
