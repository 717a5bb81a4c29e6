#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds and runs a small project
# against it with find_package(cofferly), as a user of the library would.
#   bash scripts/check-install.sh [BUILD_DIR]   (default: build)
set -euo pipefail

repo_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-build}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cofferly-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log"

for program in cofferly cofferly-serving cofferly-client-example; do
  [ -x "$prefix/bin/$program" ] || { echo "check-install: $program was not installed" >&2; exit 1; }
done
# The library exports the public API and nothing of its internals.
public_names='cofferly::(utilities|keymanager|encryption|command|cli|logging)::|cofferly::(ensure_started|detail::wipe)\(|cofferly::(FormatError|AuthenticationError|KeyMaterialError|FileError)::'
library=$(find "$prefix" -name libcofferly.so -print -quit)
leaked=$(nm -DC --defined-only "$library" | awk '$2 == "T" { $1 = ""; $2 = ""; print substr($0, 3) }' | grep -Ev "^($public_names)" || true)
if [ -n "$leaked" ]; then
  echo "check-install: libcofferly exports names outside its public API:" >&2
  echo "$leaked" >&2
  exit 1
fi
# The installed program finds the installed library.
"$prefix/bin/cofferly" --help >/dev/null

cmake -S "$repo_dir/testing/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$scratch/configure.log" || { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/consumer" >"$scratch/build.log" || { cat "$scratch/build.log"; exit 1; }
"$scratch/consumer/consumer"
echo "check-install: the installed library, headers, programs and package config work"
