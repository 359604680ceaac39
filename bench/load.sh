#!/bin/sh
# Load time and peak memory of the data loader on three large files, on one
# thread and on all, side by side (REPS alternated runs, median). Builds
# bench_load, makes the data under $BENCHDATA (default: data/ in the build
# folder) when missing, and checks the one-thread peak resident size against
# 1.5 x (4 bytes per stored id and value) + 48 bytes per example + 128 bytes
# per vocabulary name.
# Usage: [REPS=n] bench/load.sh [build-dir]
set -eu
. "$(dirname "$0")/common.sh"
bench_build bench_load

if [ ! -f "$data/fmnist.vorel" ]; then
  "$shared/make-fmnist" "$data/fmnist.vorel.gz"
  gunzip -kf "$data/fmnist.vorel.gz"
fi
[ -f "$data/austen.vorel" ] || gunzip -c "$shared/austen.vorel.gz" >"$data/austen.vorel"
[ -f "$data/load-names.vorel" ] || python3 "$here/gen_names.py" "$data/load-names.vorel"

# One load: "seconds peak-KB" of bench_load on the file, with the thread count.
once() {  # threads, file, values flag (or empty)
  out=$(env OMP_NUM_THREADS="$1" /usr/bin/time -v "$build/bench_load" "$2" $3 2>"$data/.time.$$")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$data/.time.$$")
  rm -f "$data/.time.$$"
  echo "$out" | awk -v rss="$rss" -v vals="$3" 'NR == 1 {
    for (i = 1; i <= NF; i++) {
      if ($(i + 1) == "s,") s = $i
      if ($(i + 1) == "examples,") n = $i
      if ($(i + 1) == "ids,") ids = $i
      if ($(i + 1) == "names") names = $(i)
    }
    stored = ids * (vals == "" ? 1 : 2)
    bound = 1.5 * 4 * stored + 48 * n + 128 * names
    print s, rss, bound / 1024
  }'
}

# Median of REPS (default 3) alternated runs on one thread and on all
# threads; the targets are all threads at most 0.35x one thread's time and
# at most 1.6x its peak memory.
run() {  # file, values flag (or empty)
  all=$(getconf _NPROCESSORS_ONLN)
  for i in $(seq "${REPS:-3}"); do
    once 1 "$1" "$2" >>"$data/.one.$$"
    once "$all" "$1" "$2" >>"$data/.all.$$"
  done
  med() { sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'; }
  s1=$(med "$data/.one.$$" 1) sa=$(med "$data/.all.$$" 1)
  m1=$(med "$data/.one.$$" 2) ma=$(med "$data/.all.$$" 2)
  bound=$(med "$data/.one.$$" 3)
  rm -f "$data/.one.$$" "$data/.all.$$"
  awk -v f="$(basename "$1")" -v s1="$s1" -v sa="$sa" -v m1="$m1" -v ma="$ma" -v b="$bound" \
    -v t="$all" 'BEGIN {
    printf "%s: 1 thread %.3f s %.1f MB; %d threads %.3f s %.1f MB; time %.2fx (%s), memory %.2fx (%s); one-thread peak within bound %.1f MB: %s\n",
      f, s1, m1 / 1024, t, sa, ma / 1024, sa / s1, sa <= 0.35 * s1 ? "ok" : "OVER",
      ma / m1, ma <= 1.6 * m1 ? "ok" : "OVER", b / 1024, m1 <= b ? "ok" : "OVER" }'
}

run "$data/load-names.vorel" ""
run "$data/fmnist.vorel" -fvals
run "$data/austen.vorel" ""
