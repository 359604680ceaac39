# Set-up shared by the benchmark scripts, sourced with ". bench/common.sh":
# the source tree, the build folder (the script's first argument, default
# build-bench), the data folder ($BENCHDATA, default the build folder's
# data/), the shared data sets ($SHARED_DATA) and the Python to run peers
# with ($PYTHON).
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=${1:-$src/build-bench}
data=${BENCHDATA:-$build/data}
shared=${SHARED_DATA:-$src/../shared/data}
python=${PYTHON:-/usr/bin/python3}
mkdir -p "$data"

# Builds the named targets in the Release build with the benchmarks on.
bench_build() {
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOREL_BENCH=ON >/dev/null
  cmake --build "$build" -j4 --target "$@" >/dev/null
}

# Runs a command under /usr/bin/time and prints "label: S s wall, M MB peak";
# sets ${label}_s to the seconds and keeps the command's standard output in
# $data/.out.<label> (its standard error is dropped).
measure() {  # label, command...
  label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$data/.time.$$" "$@" >"$data/.out.$label" 2>/dev/null
  set -- $(cat "$data/.time.$$")
  rm -f "$data/.time.$$"
  echo "$label: $1 s wall, $(($2 / 1024)) MB peak"
  eval "${label}_s=$1"
}
