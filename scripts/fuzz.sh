#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# on its seed corpus (tests/fuzz/corpus/<target>).
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNDMP_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for target in build-fuzz/tests/fuzz/fuzz_*; do
  name=$(basename "$target")
  seeds=tests/fuzz/corpus/${name#fuzz_}
  mkdir -p "$work/$name"
  # A single allocation above the limit counts as a crash: small inputs must
  # never make a decoder allocate much.
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -print_final_stats=1 "$work/$name" "$seeds" > "$work/$name.log" 2>&1 &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" || true) ok"
  else
    echo "fuzz $name: FAILED"; tail -n 60 "$work/$name.log"; status=1
  fi
done
exit $status
