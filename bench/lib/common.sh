# Helpers shared by the benchmark sections. Sourced by bench/run.sh, which
# sets: repo_dir, build_dir, bin_dir, work_dir, COFFERLY_BENCH_SUMMARY.

# summary_row SECTION WHAT RESULT [TARGET] [VERDICT]: one row of the closing table.
summary_row() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:-}" "${5:-}" >>"$COFFERLY_BENCH_SUMMARY"
}

# report SECTION WHAT RESULT [TARGET] [VERDICT]: prints the row and keeps it for the table.
report() {
  local line="  $2: $3"
  [ -n "${4:-}" ] && line+="   [target $4: ${5:-}]"
  echo "$line"
  summary_row "$@"
}

# skip_section SECTION REASON
skip_section() {
  echo "$1: skipped: $2"
  summary_row "$1" "skipped" "$2"
}

heading() {
  printf '\n=== %s ===\n' "$1"
}

# build_bench_target TARGET: builds one benchmark program in the build
# directory; on failure shows the end of the build log and returns 1.
build_bench_target() {
  local log="$work_dir/build-$1.log"
  if cmake --build "$build_dir" --target "$1" -j "${JOBS:-3}" >"$log" 2>&1; then
    return 0
  fi
  echo "building $1 failed (the build directory needs -DCOFFERLY_BENCH=ON, as make bench sets); the end of its log:"
  tail -n 15 "$log" | sed 's/^/    /'
  return 1
}

# measure LOG COMMAND...: runs COMMAND with its output in LOG and sets
# measured_status, measured_seconds (wall time) and measured_peak_kib (its
# maximum resident set from /usr/bin/time, empty when time is missing).
measure() {
  local log=$1
  shift
  local start end
  start=$(date +%s%N)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$work_dir/time.out" "$@" >"$log" 2>&1
    measured_status=$?
    measured_peak_kib=$(tail -n 1 "$work_dir/time.out")
  else
    "$@" >"$log" 2>&1
    measured_status=$?
    measured_peak_kib=""
  fi
  end=$(date +%s%N)
  measured_seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')
}

# megabytes_per_second BYTES SECONDS
megabytes_per_second() {
  awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", b / s / 1e6; else print "-" }'
}

# peak_text KIB BYTES: "300 MiB (1.17x input)", or "n/a" without a figure.
peak_text() {
  if [ -z "$1" ]; then
    echo "peak n/a (/usr/bin/time missing: scripts/install-deps.sh installs it)"
    return
  fi
  awk -v k="$1" -v b="$2" 'BEGIN { printf "peak %.0f MiB (%.2fx input)", k / 1024, k * 1024 / b }'
}

# make_random_file PATH MIB: random content; openssl writes it fastest.
make_random_file() {
  local path=$1 mib=$2
  : >"$path"
  while [ "$mib" -gt 0 ]; do
    local piece=$((mib > 1024 ? 1024 : mib))
    openssl rand $((piece * 1024 * 1024)) >>"$path" || return 1
    mib=$((mib - piece))
  done
}

# free_mib DIRECTORY: space left on its file system, in MiB.
free_mib() {
  df -Pm "$1" | awk 'NR == 2 { print $4 }'
}

size_label() {
  if [ "$1" -ge 1024 ] && [ $(($1 % 1024)) -eq 0 ]; then echo "$(($1 / 1024)) GiB"; else echo "$1 MiB"; fi
}

# print_summary: the closing table, columns sized to their widest cell.
print_summary() {
  awk -F'\t' '
    BEGIN { split("section|measurement|result|target|verdict", title, "|") }
    {
      rows[NR] = $0
      for (i = 1; i <= 5; i++) if (length($i) > width[i]) width[i] = length($i)
    }
    END {
      for (i = 1; i <= 5; i++) if (length(title[i]) > width[i]) width[i] = length(title[i])
      line(title)
      for (i = 1; i <= 5; i++) { dashes[i] = sprintf("%" width[i] "s", ""); gsub(/ /, "-", dashes[i]) }
      line(dashes)
      for (r = 1; r <= NR; r++) { split(rows[r], cell, "\t"); line(cell) }
    }
    function line(cells,   i, text) {
      text = ""
      for (i = 1; i <= 5; i++) text = text sprintf("%-" width[i] "s", cells[i]) (i < 5 ? "  " : "")
      sub(/ +$/, "", text)
      print text
    }
  ' "$COFFERLY_BENCH_SUMMARY"
}
