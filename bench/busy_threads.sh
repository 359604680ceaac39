#!/bin/sh
# The default thread count beside other work: with BUSY single-thread busy
# loops (yes >/dev/null) running, each run is timed with the default threads
# and with OMP_NUM_THREADS in {1, 2, 4, 8, cores - busy}, interleaved, REPS
# times (default 3); the table gives the medians and default / best
# (targets: at most 1.2 with busy loops, 1.1 without). The runs:
#   letter:  a letter-like set (16,000 x 16 values in 16 levels, 26 classes),
#            -fvals -quiet multiclass;
#   shuttle: a 43,500 x 9 valued set with 7 classes, -fvals -quiet multiclass;
#   fmnist0: fashion-MNIST class 0 against the rest (as binary_peers.sh
#            makes it), -fvals -quiet -maxi 100 binary.
# OLD names another vorel program whose default run is timed beside ("old").
# Every run's standard output is checked against the one-thread run's.
# Data go under $BENCHDATA (default: the build folder's data/).
# Usage: [BUSY="0 1 4"] [REPS=3] [RUNS="letter shuttle fmnist0"] [OLD=vorel]
#        bench/busy_threads.sh [build-dir]
set -eu
. "$(dirname "$0")/common.sh"
bench_build vorel
busy_counts=${BUSY:-0 1 4}
reps=${REPS:-3}
runs=${RUNS:-letter shuttle fmnist0}
old=${OLD:-}
cores=$(nproc)

for r in $runs; do
  case $r in
  letter) [ -f "$data/letter.vorel" ] || "$python" "$here/gen_valued.py" "$data/letter.vorel" 16000 16 26 16 ;;
  shuttle) [ -f "$data/shuttle.vorel" ] || "$python" "$here/gen_valued.py" "$data/shuttle.vorel" 43500 9 7 0 ;;
  fmnist0)
    [ -f "$data/fmnist.vorel" ] || "$python" "$shared/make-fmnist" "$data/fmnist.vorel"
    [ -f "$data/fmnist0.vorel" ] ||
      awk '$0 == "TEST" { print; next } { $1 = ($1 == "0") ? 1 : 0; print }' "$data/fmnist.vorel" >"$data/fmnist0.vorel"
    ;;
  esac
done

args() {  # run
  case $1 in
  letter) echo "-fvals -quiet multiclass $data/letter.vorel" ;;
  shuttle) echo "-fvals -quiet multiclass $data/shuttle.vorel" ;;
  fmnist0) echo "-fvals -quiet -maxi 100 binary $data/fmnist0.vorel" ;;
  esac
}

pids=
stop_busy() {
  for p in $pids; do kill "$p" 2>/dev/null || :; done
  pids=
}
trap stop_busy EXIT INT TERM

times="$data/.busy_threads.times"
: >"$times"
same=yes
for b in $busy_counts; do
  stop_busy
  for _ in $(seq "$b"); do
    yes >/dev/null &
    pids="$pids $!"
  done
  sleep 1
  free=$((cores - b))
  for rep in $(seq "$reps"); do
    for r in $runs; do
      for t in 1 default 2 4 8 $free ${old:+old}; do
        case $t in
        default) measure t env -u OMP_NUM_THREADS "$build/vorel" $(args "$r") >/dev/null ;;
        old) measure t env -u OMP_NUM_THREADS "$old" $(args "$r") >/dev/null ;;
        *) measure t env OMP_NUM_THREADS="$t" "$build/vorel" $(args "$r") >/dev/null ;;
        esac
        echo "$r $b $t $rep $t_s" >>"$times"
        if [ "$t" = 1 ]; then
          mv "$data/.out.t" "$data/.out.one"
        elif ! cmp -s "$data/.out.t" "$data/.out.one"; then
          [ "$t" = old ] || { same=no; echo "$r, busy $b, threads $t: output differs from one thread's"; }
        fi
      done
    done
  done
done
stop_busy
rm -f "$data/.out.t" "$data/.out.one"
[ $same = yes ] && echo "every thread count wrote the one-thread output"

# Medians per run, busy count and threads; default / best of the counts.
echo "run busy: median seconds by threads (default / best over 1, 2, 4, 8, cores - busy)"
sort -k1,1 -k2,2n -k3,3 -k5,5n "$times" | awk -v reps="$reps" '
  { key = $1 " " $2; t = $3; v[key, t, ++n[key, t]] = $5; if (!(key in seen)) { seen[key] = 1; keys[++nk] = key }
    if (!((key, t) in has)) { has[key, t] = 1; ts[key] = ts[key] " " t } }
  END {
    for (i = 1; i <= nk; i++) {
      key = keys[i]; line = key ":"; best = 0
      m = split(substr(ts[key], 2), tl, " ")
      for (j = 1; j <= m; j++) {
        t = tl[j]; c = n[key, t]
        med = (c % 2) ? v[key, t, (c + 1) / 2] : (v[key, t, c / 2] + v[key, t, c / 2 + 1]) / 2
        line = line sprintf(" %s=%.2f", t, med); md[t] = med
        if (t != "default" && t != "old" && (best == 0 || med < best)) best = med
      }
      line = line sprintf("  default/best=%.2f", md["default"] / best)
      if (("old" in md) && md["old"] > 0) line = line sprintf("  default/old=%.2f", md["default"] / md["old"])
      print line; delete md
    }
  }'
