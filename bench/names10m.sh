#!/bin/sh
# Time and peak memory of a whole training run over 10 million distinct
# feature names (1M examples of 10 names each, no name repeated), and of the
# load alone. Makes the file under $BENCHDATA (default: data/ in the build
# folder).
# Usage: bench/names10m.sh [build-dir]
set -eu
. "$(dirname "$0")/common.sh"
bench_build vorel bench_load
file="$data/names10m.vorel"

[ -f "$file" ] || awk 'BEGIN {
  for (i = 0; i < 1000000; i++) {
    line = i % 2
    for (j = 0; j < 10; j++) line = line " n" (i * 10 + j)
    print line
  }
}' >"$file"

measure() {  # label, command...
  label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$data/.time.$$" "$@" >/dev/null
  read -r secs kb <"$data/.time.$$"
  rm -f "$data/.time.$$"
  awk -v l="$label" -v s="$secs" -v kb="$kb" 'BEGIN { printf "%-34s %7.2f s  %8.1f MB peak RSS\n", l, s, kb / 1024 }'
}

measure "load (bench_load)" "$build/bench_load" "$file"
measure "binary, 5 iterations, model out" "$build/vorel" -quiet -maxi 5 binary "$file"
