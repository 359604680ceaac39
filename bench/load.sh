#!/bin/sh
# Whole-process load time, speed and peak memory of the data loader on three
# large files (one core). Builds bench_load, makes the data under
# $BENCHDATA (default: data/ in the build folder) when missing, and checks the peak
# resident size against 1.5 x (4 bytes per stored id and value)
# + 48 bytes per example + 128 bytes per vocabulary name.
# Usage: bench/load.sh [build-dir]
set -eu
. "$(dirname "$0")/common.sh"
bench_build bench_load

if [ ! -f "$data/fmnist.vorel" ]; then
  "$shared/make-fmnist" "$data/fmnist.vorel.gz"
  gunzip -kf "$data/fmnist.vorel.gz"
fi
[ -f "$data/austen.vorel" ] || gunzip -c "$shared/austen.vorel.gz" >"$data/austen.vorel"
[ -f "$data/load-names.vorel" ] || python3 "$here/gen_names.py" "$data/load-names.vorel"

run() {  # file, values flag (or empty)
  out=$(/usr/bin/time -v "$build/bench_load" "$1" $2 2>"$data/.time.$$")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$data/.time.$$")
  rm -f "$data/.time.$$"
  echo "$out"
  echo "$out" | awk -v rss="$rss" -v vals="$2" '{
    for (i = 1; i <= NF; i++) {
      if ($(i + 1) == "examples,") n = $i
      if ($(i + 1) == "ids,") ids = $i
      if ($(i + 1) == "names") names = $(i)
    }
  }
  END {
    stored = ids * (vals == "" ? 1 : 2)
    bound = 1.5 * 4 * stored + 48 * n + 128 * names
    printf "  peak RSS %.1f MB, bound %.1f MB: %s\n", rss / 1024, bound / 1048576, rss * 1024 <= bound ? "ok" : "OVER"
  }'
}

run "$data/load-names.vorel" ""
run "$data/fmnist.vorel" -fvals
run "$data/austen.vorel" ""
