#!/usr/bin/env bash
# Trains a binary model on the training section of breast_cancer.vorel, then
# applies it to the test section. Usage: examples/run.sh [path/to/vorel]
set -euo pipefail
vorel=${1:-build/vorel}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$vorel" -fvals -quiet binary "$here/breast_cancer.vorel" >"$work/bc.model"
echo "model: $(wc -l <"$work/bc.model") weight lines; the first five:"
head -n 5 "$work/bc.model"

sed '1,/^TEST$/d' "$here/breast_cancer.vorel" >"$work/bc-test.vorel"
"$vorel" -fvals -predict "$work/bc.model" binary "$work/bc-test.vorel" >"$work/bc.pred"
echo "predictions for the $(wc -l <"$work/bc.pred") test examples (class, probability); the first three:"
head -n 3 "$work/bc.pred"
