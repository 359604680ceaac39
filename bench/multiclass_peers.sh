#!/bin/sh
# The multiclass trainer (L-BFGS, Gaussian prior) side by side with
# scikit-learn's LogisticRegression(solver="lbfgs", multinomial, C = 1/lambda)
# at equal objective, L = sum log p(y|x) - lambda/2 |w|^2 over the training
# part, on two data sets:
#   letter: LETTER or the second argument (default letter.vorel in the data
#     folder, which the script does not make): the letter-recognition data, 16
#     valued features f1..f16 in [0, 1], 26 classes, 16,000 training lines,
#     TEST, 4,000 more;
#   austen: AUSTEN or the third argument (default the shared
#     austen.vorel.gz), 6 classes, names only.
# vorel's defaults are kept: lambda 1 (LAMBDA), L-BFGS memory 5; scipy's
# lbfgs keeps 10 pairs, which LogisticRegression doesn't let one set.
# vorel's prior covers the bias (slot 0 of each class); lbfgs leaves the
# intercept out of the penalty. The peer timed is therefore given a column of
# ones with fit_intercept=False, the same objective; the usual
# fit_intercept=True fit is reported too, with the objective it reaches (on
# letter, whose intercepts are large, about 1% below vorel's optimum).
#
# Per data set: vorel's optimum L* is bench_bfgs_gap at MAXI_STAR (3000)
# iterations; the smallest maxi whose L is within a relative gap GAP (1e-4)
# of L* is found by doubling, then bisection. The whole vorel run at that
# maxi (default threads) and scikit-learn's fit at the smallest max_iter
# within the same gap of the best of both (one thread) are timed, each the
# median of RUNS (3). Objectives are all computed by sklearn_logreg.py, in
# float64, vorel's from the weights bench_bfgs_gap dumps.
# Needs python3-sklearn (Debian).
# Usage: bench/multiclass_peers.sh [build-dir [letter-file [austen-file]]]
set -eu
. "$(dirname "$0")/common.sh"
letter=${2:-${LETTER:-$data/letter.vorel}}
[ -r "$letter" ] || { echo "multiclass_peers.sh: no letter file $letter (give it as LETTER or the second argument)" >&2; exit 1; }
austen=${3:-${AUSTEN:-$shared/austen.vorel.gz}}
gap=${GAP:-1e-4}
lambda=${LAMBDA:-1}
runs=${RUNS:-3}
star=${MAXI_STAR:-3000}
bench_build vorel bench_bfgs_gap

# Prints "maxi seconds objective K F" per maxi; keeps the weights in $dump.
gap_runs() {
  "$build/bench_bfgs_gap" "$file" $fvals -lambda "$lambda" -dump "$dump" "$@" 2>>"$dump/log"
}
within() {  # objective: within the gap of $lstar?
  awk -v l="$1" -v s="$lstar" -v g="$gap" 'BEGIN { d = s < 0 ? -s : s; exit !((s - l) / d <= g) }'
}

bench() {  # name, file, values flag (or empty)
  name=$1 file=$2 fvals=$3
  if [ ! -f "$file" ]; then
    echo "$name: no file $file, skipped"
    return
  fi
  dump="$data/multiclass_peers.$name"
  rm -rf "$dump" && mkdir -p "$dump"
  lstar=$(gap_runs "$star" | awk '{ print $3 }')

  # Doubling to a maxi within the gap, then bisection below it; every try
  # is a run from zero weights, as a run at that maxi would be.
  lo=0 hi=8
  while :; do
    line=$(gap_runs "$hi")
    within "$(echo "$line" | awk '{ print $3 }')" && break
    lo=$hi hi=$((hi * 2))
    [ "$hi" -lt "$star" ] || { hi=$star line=$(gap_runs "$star"); break; }
  done
  while [ $((hi - lo)) -gt 1 ]; do
    mid=$(((lo + hi) / 2))
    try=$(gap_runs "$mid")
    if within "$(echo "$try" | awk '{ print $3 }')"; then hi=$mid line=$try; else lo=$mid; fi
  done
  train_s=$(echo "$line" | awk '{ print $2 }')
  find "$dump" -name 'w.*.f32' ! -name "w.$star.f32" ! -name "w.$hi.f32" -delete

  walls=
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e" -o "$dump/time" "$build/vorel" $fvals -lambda "$lambda" -quiet -maxi "$hi" \
      multiclass "$file" >/dev/null 2>>"$dump/log"
    walls="$walls${walls:+,}$(cat "$dump/time")"
  done

  OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 "$python" "$here/sklearn_logreg.py" \
    "$name" "$file" $fvals -lambda "$lambda" -gap "$gap" -runs "$runs" -maxiter "$star" \
    -vorel-star "$dump/w.$star.f32" -vorel "$dump/w.$hi.f32" "$hi" "$train_s" "$walls"
}

bench letter "$letter" -fvals
bench austen "$austen" ""
