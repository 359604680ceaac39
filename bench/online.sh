#!/bin/sh
# Whole-process wall time and peak memory of 20 multitron epochs on
# fashion-MNIST (vorel -fvals -maxi 20 multitron) against scikit-learn's
# averaged perceptron on the same data, run one after the other.
# Data go under $BENCHDATA (default: the build folder's data/).
# Usage: bench/online.sh [build-dir]
set -eu
. "$(dirname "$0")/common.sh"
bench_build vorel

[ -f "$data/fmnist.vorel" ] || "$python" "$shared/make-fmnist" "$data/fmnist.vorel"
[ -f "$data/fmnist_test.svm" ] ||
  "$python" "$here/vorel_to_svmlight.py" "$data/fmnist.vorel" "$data/fmnist_train.svm" "$data/fmnist_test.svm"

measure vorel "$build/vorel" -quiet -fvals -maxi 20 multitron "$data/fmnist.vorel"
measure sklearn "$python" "$here/sklearn_perceptron.py" "$data/fmnist_train.svm" "$data/fmnist_test.svm"
cat "$data/.out.sklearn"
rm -f "$data/.out.vorel" "$data/.out.sklearn"
awk -v a="$vorel_s" -v b="$sklearn_s" 'BEGIN { printf "vorel / sklearn = %.3f (target at most 0.25)\n", a / b }'
