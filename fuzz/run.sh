#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a fixed time on a
# corpus seeded from tests/fixtures. Exits 1 when any target finds a crash, a
# sanitizer report, a leak or a time-out; the inputs are kept under
# <build>/findings/<target>/.
#
#   fuzz/run.sh [-t SECONDS] [-b BUILD_DIR] [-n] [TARGET...]
#
# -t is the time per target (default 20); -n runs the targets already built,
# so that several runs can share one build while the sources change. Runs
# longer than 15 minutes are cut into segments, each in a fresh process, and
# each segment keeps its own log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
secs=20
build="$here/build-fuzz"
rebuild=1
while getopts t:b:n opt; do
  case $opt in
    t) secs=$OPTARG ;;
    b) build=$OPTARG ;;
    n) rebuild=0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ "$rebuild" = 1 ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVOREL_FUZZ=ON -DVOREL_TESTS=OFF >/dev/null
  cmake --build "$build" -j 4 >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$here"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

fixtures="$here/tests/fixtures"
seeds="$fixtures/seeds"

# seed DIR NAME FILE MODE...: the file's text behind each mode byte.
seed() {
  local dir=$1 name=$2 file=$3
  shift 3
  for m in "$@"; do
    { printf "\\x$m"; cat "$file"; } >"$dir/$name-$m"
  done
}

data_heads() {
  local dir=$1
  head -n 30 "$fixtures/breast_cancer.vorel" >"$dir/.bc"
  { gzip -dc "$fixtures/digits.vorel.gz" | sed -n 1,20p; echo TEST; gzip -dc "$fixtures/digits.vorel.gz" | tail -n 5; } >"$dir/.digits"
  gzip -dc "$fixtures/load/sections.txt.gz" >"$dir/.sections"
}

make_corpus() {
  local t=$1 dir="$build/corpus/$1"
  mkdir -p "$dir"
  case $t in
    fuzz_data_implicit)
      data_heads "$dir"
      seed "$dir" bc "$dir/.bc" 00 10 22
      seed "$dir" digits "$dir/.digits" 20 2e 31
      seed "$dir" sections "$dir/.sections" 01 21 63
      rm -f "$dir"/.bc "$dir"/.digits "$dir"/.sections ;;
    fuzz_data_explicit) seed "$dir" explicit "$seeds/explicit.txt" 00 11 32 71 ;;
    fuzz_filespec) seed "$dir" filespec "$seeds/filespec.txt" 03 0c 40 ;;
    fuzz_model)
      seed "$dir" twoclass "$seeds/model_twoclass.txt" 00
      seed "$dir" multiclass "$seeds/model_multiclass.txt" 01
      seed "$dir" kernelmap "$seeds/model_kernelmap.txt" 00 01 ;;
    fuzz_kernelmap) cp "$seeds/model_kernelmap.txt" "$dir/kernelmap" ;;
    fuzz_sample) seed "$dir" samples "$seeds/samples.txt" 00 01 ;;
    fuzz_numbers)
      local i=0
      while IFS= read -r line; do printf '%s' "$line" >"$dir/number-$i"; i=$((i + 1)); done <"$seeds/numbers.txt" ;;
  esac
}

status=0
failed=0
for t in "${targets[@]}"; do
  make_corpus "$t"
  mkdir -p "$build/findings/$t"
  left=$secs
  n=0
  while [ "$left" -gt 0 ]; do
    seg=$((left > 900 ? 900 : left))
    left=$((left - seg))
    n=$((n + 1))
    log="$build/findings/$t/log-$n"
    echo "== $t: ${seg}s"
    # Requests past 1 GB fail as they would on a full machine; the program
    # must end them with Out_of_memory, not crash.
    if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=1024 \
      "$build/$t" "$build/corpus/$t" -max_total_time="$seg" -timeout=10 -rss_limit_mb=4096 \
      -malloc_limit_mb=4096 -max_len=8192 \
      -artifact_prefix="$build/findings/$t/" -print_final_stats=1 2>"$log"; then
      echo "!! $t found a fault; see $build/findings/$t/"
      tail -n 40 "$log"
      status=1
      failed=$((failed + 1))
      break
    fi
    # Executions and peak memory of the segment, coverage of the whole corpus.
    { grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log"
      grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9/a-zA-Z]+'; } | tr '\n' ' '
    echo
  done
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
exit $status
