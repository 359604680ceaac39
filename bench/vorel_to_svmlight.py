#!/usr/bin/env python3
"""Splits a vorel data file with values ("label name value ...", names "f<N>")
at its TEST line into two svmlight files: usage vorel_to_svmlight.py IN TRAIN TEST"""
import sys

with open(sys.argv[1]) as src, open(sys.argv[2], "w") as train, open(sys.argv[3], "w") as test:
    out = train
    for line in src:
        if line.startswith("TEST"):
            out = test
            continue
        p = line.split()
        pairs = " ".join("%s:%s" % (p[i][1:], p[i + 1]) for i in range(1, len(p), 2))
        out.write(p[0] + " " + pairs + "\n")
