#!/bin/sh
# Binary training on fashion-MNIST class 0 against the rest (class 0 -> 1,
# every other class -> 0), -fvals, lambda 1, 1050 conjugate-gradient
# iterations (a gap of about 1e-6), whole process, on one thread and on all,
# beside liblinear-train -s 0 -c 1 -B 1 -e 5e-5 on one core (the same
# L2-regularised logistic objective with a bias column).
# Needs liblinear-tools (Debian). Data go under $BENCHDATA (default: the
# build folder's data/).
# Usage: bench/binary_peers.sh [build-dir]
set -eu
. "$(dirname "$0")/common.sh"
bench_build vorel

[ -f "$data/fmnist.vorel" ] || "$python" "$shared/make-fmnist" "$data/fmnist.vorel"
[ -f "$data/fmnist0.vorel" ] ||
  awk '$0 == "TEST" { print; next } { $1 = ($1 == "0") ? 1 : 0; print }' "$data/fmnist.vorel" >"$data/fmnist0.vorel"
[ -f "$data/fmnist0_test.svm" ] ||
  "$python" "$here/vorel_to_svmlight.py" "$data/fmnist0.vorel" "$data/fmnist0_train.svm" "$data/fmnist0_test.svm"

measure liblinear taskset -c 0 liblinear-train -q -s 0 -c 1 -B 1 -e 5e-5 \
  "$data/fmnist0_train.svm" "$data/.liblinear.model"
measure one env OMP_NUM_THREADS=1 "$build/vorel" -fvals -maxi 1050 -lambda 1 binary "$data/fmnist0.vorel"
measure all "$build/vorel" -fvals -maxi 1050 -lambda 1 binary "$data/fmnist0.vorel"
cmp -s "$data/.out.one" "$data/.out.all" && echo "models of one thread and all threads: byte-identical"
rm -f "$data/.out.liblinear" "$data/.out.one" "$data/.out.all" "$data/.liblinear.model"
awk -v a="$all_s" -v b="$liblinear_s" -v c="$one_s" 'BEGIN {
  printf "all threads / liblinear = %.2f (target at most 1.0); one thread / all = %.1f (target at least 5)\n", a / b, c / a }'
