#!/usr/bin/env bash
# Runs every benchmark in order and prints one summary table.
#   bash bench/run.sh [BUILD_DIR [SECTION...]]   (make bench: BUILD_DIR=build, all sections)
# SECTION is core, cli or service.
# Environment: COFFERLY_BENCH_LARGE=1 adds the 4 GiB command-line round trip;
# JOBS sets the parallel jobs for building the benchmark programs (default 3);
# COFFERLY_BENCH_CORE_MIB and COFFERLY_BENCH_CORE_REPETITIONS tune the core
# package benchmark (default 256 MiB, 5 runs); COFFERLY_BENCH_TMP_ROOT is where
# the scratch directory goes (default /tmp; /dev/shm takes the disk out of
# the figures).
set -uo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(dirname "$bench_dir")
build_dir=$(cd "${1:-build}" 2>/dev/null && pwd) || {
  echo "bench: no build directory ${1:-build}; run 'make build' first" >&2
  exit 1
}
bin_dir="$build_dir/bin"
shift $(($# > 0 ? 1 : 0))
sections=(core cli service)
[ $# -gt 0 ] && sections=("$@")
for section in "${sections[@]}"; do
  case $section in
    core | cli | service) ;;
    *) echo "bench: unknown section $section (core, cli, service)" >&2; exit 2 ;;
  esac
done

source "$bench_dir/lib/common.sh"
source "$bench_dir/lib/core.sh"
source "$bench_dir/lib/cli.sh"
source "$bench_dir/lib/service.sh"

# Large files and every program's scratch files live here, removed at the end.
work_dir=$(mktemp -d "${COFFERLY_BENCH_TMP_ROOT:-/tmp}/cofferly-bench.XXXXXX") || exit 1
export COFFERLY_BENCH_SUMMARY="$work_dir/summary.tsv"
export COFFERLY_BENCH_TMPDIR="$work_dir"
: >"$COFFERLY_BENCH_SUMMARY"

cleanup() {
  stop_service
  rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

commit=$(git -C "$repo_dir" rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -n "$(git -C "$repo_dir" status --porcelain 2>/dev/null)" ] && commit+=" (with uncommitted changes)"
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "cofferly benchmarks: commit $commit, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
echo "machine: $(nproc) CPUs, $cpu, $(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM"
echo "build: $build_dir"

for section in "${sections[@]}"; do
  "run_${section}_benchmarks"
done

heading "summary (commit $commit)"
print_summary
