#!/usr/bin/env bash
# --check of a generated 4,500-message system against the dry run of the
# benchmark's maintenance run on the same system: both read the area and
# its three pointer files and change nothing. Prints the median wall time
# of each over ROUNDS runs, taken in turn, and their ratio.
#   bench/check_bench.sh [ROUNDS] (default 21); KELPIE_BENCH_BUILD as run.sh;
# the system is made under TMPDIR (default /tmp), the file system measured.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELPIE_BENCH_BUILD:-build-bench}
rounds=${1:-21}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELPIE_TESTS=ON >/dev/null
cmake --build "$build" --parallel 4 --target kelpie kelpie_bench_generate >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kelpie-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/kelpie_bench_generate" "$work/system" "$work/plan" 4500 1 >/dev/null
kelpie=$(realpath "$build/kelpie")
cd "$work/system"
export KELPIE_DRIVE_C=$PWD
dry=(-2 '-OC:\ILEX' -M4500 -S -K -D30 -R --dry-run 7)
check=(-2 '-OC:\ILEX' -M4500 --check 7)
"$kelpie" "${check[@]}" >"$work/check.out" || [ $? -eq 13 ] || { echo "--check failed"; exit 1; }
time_of() {
  local start end
  start=$(date +%s%N)
  "$kelpie" "$@" >/dev/null || true
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
: >"$work/dry.times"
: >"$work/check.times"
for ((i = 0; i < rounds; i++)); do
  if (( i % 2 )); then
    time_of "${dry[@]}" >>"$work/dry.times"; time_of "${check[@]}" >>"$work/check.times"
  else
    time_of "${check[@]}" >>"$work/check.times"; time_of "${dry[@]}" >>"$work/dry.times"
  fi
done
median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
range() { sort -n "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.1f-%.1f", lo / 1000, hi / 1000 }'; }
d=$(median "$work/dry.times"); c=$(median "$work/check.times")
echo "the check's last line: $(tail -n 1 "$work/check.out")"
echo "dry run: $(awk -v d="$d" 'BEGIN { printf "%.1f", d / 1000 }') ms median ($(range "$work/dry.times")), --check: $(awk -v c="$c" 'BEGIN { printf "%.1f", c / 1000 }') ms median ($(range "$work/check.times")), --check / dry run $(awk -v c="$c" -v d="$d" 'BEGIN { printf "%.3f", c / d }')"
