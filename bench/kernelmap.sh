#!/bin/sh
# Kernel maps side by side with scikit-learn's Nystroem on the first 10,000
# training lines of fashion-MNIST and its test section (one run each, the
# same machine): the whole vorel process
#   vorel -fvals -quiet -kernel 100:rbf:0.02 -maxi 1 multiclass
# against Nystroem(kernel="rbf", gamma=0.02, n_components=100) fit on the
# training part and applied to both parts, loaded with load_svmlight_file.
# Prints both wall times and peak memories, their ratio, and the map's own
# build and apply times (bench_kernelmap).
# Needs python3-sklearn and dataset-fashion-mnist (Debian).
# Usage: bench/kernelmap.sh [build-dir]
set -eu
. "$(dirname "$0")/common.sh"
bench_build vorel bench_kernelmap

[ -f "$data/fmnist.vorel" ] || "$shared/make-fmnist" "$data/fmnist.vorel"
if [ ! -f "$data/fm10k.vorel" ]; then
  { head -n 10000 "$data/fmnist.vorel"; sed -n '/^TEST$/,$p' "$data/fmnist.vorel"; } >"$data/fm10k.vorel"
  # svmlight lines: the pixel number of "f<pixel>" as the index.
  awk -v tr="$data/fm10k.train.svm" -v te="$data/fm10k.test.svm" '
    $1 == "TEST" { test = 1; next }
    { line = $1; for (i = 2; i < NF; i += 2) line = line " " substr($i, 2) ":" $(i + 1)
      print line > (test ? te : tr) }' "$data/fm10k.vorel"
fi

measure() {  # label, command...
  label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$data/.time.$$" "$@" >/dev/null 2>"$data/.err.$$" || {
    cat "$data/.err.$$" >&2
    exit 1
  }
  read -r wall kb <"$data/.time.$$"
  rm -f "$data/.time.$$" "$data/.err.$$"
  printf '%s: %.2f s wall, peak %.1f MB\n' "$label" "$wall" "$(echo "$kb / 1024" | bc -l)"
  eval "${label}_wall=$wall"
}

cat >"$data/nystroem.py" <<PY
from sklearn.datasets import load_svmlight_file
from sklearn.kernel_approximation import Nystroem
xtr, ytr = load_svmlight_file("$data/fm10k.train.svm", n_features=785)
xte, yte = load_svmlight_file("$data/fm10k.test.svm", n_features=785)
n = Nystroem(kernel="rbf", gamma=0.02, n_components=100).fit(xtr)
n.transform(xtr)
n.transform(xte)
PY

measure vorel "$build/vorel" -fvals -quiet -kernel 100:rbf:0.02 -maxi 1 multiclass "$data/fm10k.vorel"
measure sklearn "$python" "$data/nystroem.py"
echo "$vorel_wall $sklearn_wall" | awk '{ printf "ratio vorel / scikit-learn: %.2f (target at most 0.5)\n", $1 / $2 }'
"$build/bench_kernelmap" "$data/fm10k.vorel" 100 rbf 0.02 2>/dev/null
