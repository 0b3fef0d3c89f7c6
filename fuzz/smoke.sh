#!/bin/sh
# The fuzz smoke pass: runs each fuzz target over its seed corpus (fuzz/corpus/<target>) and then
# a fixed number of inputs of a fixed seed, two targets at a time. New inputs go to a scratch
# folder, never to the seeds; a crash, sanitizer report, timeout or leak fails the pass (exit 1)
# and leaves the input in <build>/smoke/artifacts.
#   fuzz/smoke.sh <fuzz build folder> <runs> <target>...   (from the source folder)
set -u

if [ "$1" = "--one" ]; then
    smoke=$2 build=$3 runs=$4 t=$5
    mkdir -p "$smoke/$t"
    if "$build/fuzz/$t" -runs="$runs" -seed=1 -timeout=10 -max_total_time=60 \
        -artifact_prefix="$smoke/artifacts/$t-" "$smoke/$t" "fuzz/corpus/$t" >"$smoke/$t.log" 2>&1; then
        echo "fuzz-smoke: $t ok ($(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$smoke/$t.log"))"
    else
        echo "fuzz-smoke: $t FAILED, log $smoke/$t.log:"
        tail -n 40 "$smoke/$t.log"
        touch "$smoke/failed-$t"
    fi
    exit 0
fi

build=$1 runs=$2
shift 2
smoke=$build/smoke
rm -rf "$smoke"
mkdir -p "$smoke/artifacts"
# The slowest target first, so that the two lanes end together.
printf '%s\n' "$@" | xargs -P 2 -I '{}' sh "$0" --one "$smoke" "$build" "$runs" '{}'
failed=$(cd "$smoke" && ls failed-* 2>/dev/null | sed 's/^failed-//' | tr '\n' ' ')
if [ -n "$failed" ]; then
    echo "fuzz-smoke: findings in $failed"
    exit 1
fi
