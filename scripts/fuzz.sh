#!/usr/bin/env bash
# Runs every fuzz target in <build dir>/fuzz for <seconds> each, starting from
# its seed corpus in fuzz/corpus/<name>/. New inputs go to a scratch corpus in
# the build directory, so the committed seeds stay as they are. Fails on the
# first target that finds a crash.
set -euo pipefail
build_dir=${1:?usage: fuzz.sh <build dir> <seconds>}
seconds=${2:?usage: fuzz.sh <build dir> <seconds>}
root=$(cd "$(dirname "$0")/.." && pwd)

shopt -s nullglob
targets=("$build_dir"/fuzz/*)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no targets in $build_dir/fuzz" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  [ -x "$target" ] && [ -f "$target" ] || continue
  name=$(basename "$target")
  scratch="$build_dir/corpus/$name"
  artifacts="$build_dir/artifacts/$name/"
  mkdir -p "$scratch" "$artifacts"
  echo "fuzz: $name for ${seconds} s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$scratch" "$root/fuzz/corpus/$name"
done
