#!/bin/sh
# The load-heavy runs give the same standard output, standard error and exit
# status on 1, 2 and 7 threads and the default: fashion-MNIST class 0 (1050
# iterations quiet, and the default run with its progress), the generated
# names file, austen, the explicit layout, and a bad line in the middle of a
# large file. Needs the data of bench/load.sh and bench/binary_peers.sh.
# Usage: bench/load_identity.sh [build-dir]
set -eu
. "$(dirname "$0")/common.sh"
bench_build vorel
for f in fmnist.vorel fmnist0.vorel load-names.vorel austen.vorel; do
  [ -f "$data/$f" ] || { echo "missing $data/$f: run bench/load.sh and bench/binary_peers.sh" >&2; exit 1; }
done
[ -f "$data/explicit.vorel" ] || "$python" - "$data/explicit.vorel" <<'P'
import random, sys
r = random.Random(3)
with open(sys.argv[1], "w") as f:
    for i in range(200000):
        shared = " ".join("w%d" % r.randrange(50000) for _ in range(20))
        groups = [shared + " " + " ".join("c%d_%d" % (k, r.randrange(2000)) for _ in range(10))
                  for k in range(4)]
        f.write(" # ".join([str(r.randrange(4))] + groups) + "\n")
P
awk 'NR == 30000 { print "1 a zz" } { print }' "$data/fmnist0.vorel" >"$data/.bad.vorel"
fails=0
same() {  # vorel arguments
  for t in 1 2 7 default; do
    if [ $t = default ]; then
      env -u OMP_NUM_THREADS "$build/vorel" "$@" >"$data/.out.$t" 2>"$data/.err.$t" && rc=0 || rc=$?
    else
      env OMP_NUM_THREADS=$t "$build/vorel" "$@" >"$data/.out.$t" 2>"$data/.err.$t" && rc=0 || rc=$?
    fi
    echo $rc >"$data/.rc.$t"
  done
  r=same
  for t in 2 7 default; do
    for k in out err rc; do cmp -s "$data/.$k.1" "$data/.$k.$t" || r=DIFFERENT; done
  done
  [ $r = same ] || fails=$((fails + 1))
  echo "$r (exit $(cat "$data/.rc.1")): $*"
}
same -fvals -quiet -maxi 1050 binary "$data/fmnist0.vorel"
same -fvals binary "$data/fmnist0.vorel"
same -fvals -maxi 5 multiclass "$data/fmnist.vorel"
same -maxi 3 binary "$data/load-names.vorel"
same -maxi 20 multiclass "$data/austen.vorel"
same -maxi 2 -explicit multiclass "$data/explicit.vorel"
same -fvals -maxi 2 binary "$data/.bad.vorel"
rm -f "$data"/.out.* "$data"/.err.* "$data"/.rc.* "$data/.bad.vorel"
exit $fails
