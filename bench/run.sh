#!/usr/bin/env bash
# Builds kelpie, the floor program and the benchmarks in an optimised build
# of their own, runs every benchmark and writes what they print to
# bench/RESULTS.md:
#   - kelpie against the floor at 500, 4,500 and 30,000 messages, both
#     letter cases, fresh and settled, on the disk and on tmpfs
#     (kelpie_bench_run), with peak resident memory and system calls;
#   - the user-space instructions of one run of each at 4,500 on tmpfs
#     (callgrind, when valgrind is there);
#   - a run beside 200 MB and 1 GB of another file's unsynced data
#     (dirty_neighbour.py);
#   - a run with --archive on the area's file system against the same run
#     without it, on the disk and on tmpfs (archive.py);
#   - the whole base, 120 areas, one run per area against --all, on a heavy
#     and on a light night (whole_base.py);
#   - the in-memory phases (kelpie_bench, when Google Benchmark was found).
#   bench/run.sh [--rounds N] [--sizes 500,4500,30000] [--out FILE]
# Needs strace and python3. KELPIE_BENCH_BUILD names the build directory
# (default build-bench), KELPIE_BENCH_WORK the work directory on the disk
# (default build-bench/bench-work), KELPIE_BENCH_SHM the one on tmpfs
# (default /dev/shm/kelpie-bench, skipped when /dev/shm is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELPIE_BENCH_BUILD:-build-bench}
work=${KELPIE_BENCH_WORK:-$build/bench-work}
shm=${KELPIE_BENCH_SHM:-/dev/shm/kelpie-bench}
rounds=7
sizes=500,4500,30000
out=bench/RESULTS.md
while [ $# -gt 1 ]; do
  case $1 in
    --rounds) rounds=$2 ;;
    --sizes) sizes=$2 ;;
    --out) out=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELPIE_TESTS=ON >/dev/null
targets=(kelpie kelpie_floor kelpie_rss_probe kelpie_bench_run kelpie_bench_generate)
if cmake --build "$build" --target help | grep -qE '(^|[.][.][.] )kelpie_bench(:|$)'; then targets+=(kelpie_bench); fi
cmake --build "$build" --parallel 4 --target "${targets[@]}"
kelpie=$build/kelpie
floor=$build/bench/kelpie_floor
generate=$build/bench/kelpie_bench_generate

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
section() { printf '\n## %s\n\n' "$1" >>"$tmp"; }
block() { { echo '```'; cat; echo '```'; } >>"$tmp"; }

{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC') at \`$(git rev-parse --short HEAD)\`;"
  echo "$(nproc) processors, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) of memory, Linux $(uname -r)."
  echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg). Other jobs may share the"
  echo "machine: wall times move from round to round; instruction and system call counts do not."
} >"$tmp"

section "kelpie against the floor, on the disk ($(df -T "$(dirname "$work")" | awk 'NR == 2 {print $2}'))"
"$build/bench/kelpie_bench_run" "$kelpie" "$floor" "$build/bench/kelpie_rss_probe" \
  --work "$work" --rounds "$rounds" --sizes "$sizes" | block
if [ -d /dev/shm ]; then
  section "kelpie against the floor, on tmpfs"
  "$build/bench/kelpie_bench_run" "$kelpie" "$floor" "$build/bench/kelpie_rss_probe" \
    --work "$shm" --rounds "$rounds" --sizes "$sizes" | block
fi

if command -v valgrind >/dev/null && [ -d /dev/shm ]; then
  section "User-space instructions of one run at 4,500 on tmpfs (callgrind)"
  rm -rf "$shm"
  mkdir -p "$shm"
  "$generate" "$shm/master" "$shm/plan" 4500 1 >/dev/null
  for who in kelpie floor; do
    rm -rf "$shm/run"
    cp -a "$shm/master" "$shm/run"
    if [ $who = kelpie ]; then
      args=("$PWD/$kelpie" -2 '-OC:\ILEX' -M4500 -S -K -D30 -R 7)
    else
      args=("$PWD/$floor" "$shm/plan")
    fi
    (cd "$shm/run" && KELPIE_DRIVE_C=$PWD valgrind --tool=callgrind --callgrind-out-file="$shm/cg.$who" \
      "${args[@]}" >/dev/null 2>"$shm/cg.$who.err")
    echo "$who: $(grep -o 'Collected : [0-9]*' "$shm/cg.$who.err" | tr -dc 0-9) instructions"
  done | block
  callgrind_annotate "$shm/cg.kelpie" 2>/dev/null | sed -n '/^Ir/,$p' | sed -n 3,14p | cut -c1-160 | block
  rm -rf "$shm"
fi

section "Beside another program's unsynced data on the same file system (4,500 messages)"
python3 bench/dirty_neighbour.py --kelpie "$kelpie" --generate "$generate" --work "$work/dirty" \
  --rounds "$rounds" >>"$tmp"

section "--archive on the area's file system against the run without it (4,500 messages, on the disk)"
python3 bench/archive.py --kelpie "$kelpie" --generate "$generate" --work "$work/archive" --rounds "$rounds" >>"$tmp"
if [ -d /dev/shm ]; then
  section "--archive on the area's file system against the run without it (4,500 messages, on tmpfs)"
  python3 bench/archive.py --kelpie "$kelpie" --generate "$generate" --work "$shm/archive" --rounds "$rounds" >>"$tmp"
  rm -rf "$shm"
fi

for night in heavy light; do
  section "The whole base: 120 areas, 1,500 users, a $night night"
  python3 bench/whole_base.py --kelpie "$kelpie" --work "$work/whole-base" --rounds 3 --night $night | block
done

if [ -x "$build/bench/kelpie_bench" ]; then
  section "The in-memory phases (Google Benchmark)"
  "$build/bench/kelpie_bench" 2>&1 | block
fi
rm -rf "$work"
cp "$tmp" "$out"
echo "written to $out"
