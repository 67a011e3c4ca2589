#!/usr/bin/env bash
# Builds kelpie, the floor program and the benchmarks in an optimised build
# of their own, then runs the whole-process benchmark and, when Google
# Benchmark was found, the timings of the in-memory phases.
#   bench/run.sh [--rounds N] [--seed S] [--sizes 500,1500,4500]
# Needs strace (Debian package strace). KELPIE_BENCH_BUILD names the build
# directory (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELPIE_BENCH_BUILD:-build-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELPIE_TESTS=ON >/dev/null
targets=(kelpie kelpie_floor kelpie_rss_probe kelpie_bench_run)
if cmake --build "$build" --target help | grep -qE '(^|[.][.][.] )kelpie_bench(:|$)'; then targets+=(kelpie_bench); fi
cmake --build "$build" --parallel 4 --target "${targets[@]}"

"$build/bench/kelpie_bench_run" "$build/kelpie" "$build/bench/kelpie_floor" "$build/bench/kelpie_rss_probe" \
  --work "$build/bench-work" "$@"
if [ -x "$build/bench/kelpie_bench" ]; then
  echo
  "$build/bench/kelpie_bench"
fi
