# The HTTP service: request rates with 1 and 8 clients, uploads end to end,
# and the service's own peak memory for each upload.

readonly service_port=9008
readonly service_password="bench-password-not-a-secret"
service_pid=""

# The figures of the service before its HTTP layer moved to Beast, measured
# in the same run, beside this build's.
readonly baseline_commit=9d72fb9

run_service_benchmarks() {
  heading "service"
  local serving="$bin_dir/cofferly-serving" baseline
  if [ ! -x "$serving" ]; then
    skip_section service "cofferly-serving not built yet (no $serving)"
    return
  fi
  if ! build_bench_target cofferly-bench-http; then
    skip_section service "cofferly-bench-http not built"
    return
  fi
  if baseline=$(build_baseline_service); then
    run_service_set "$baseline" "[$baseline_commit] "
  else
    skip_section service "the service of $baseline_commit could not be built for comparison"
  fi
  run_service_set "$serving" ""
}

# Builds the service of $baseline_commit once, in a worktree under the build
# directory; prints the program's path.
build_baseline_service() {
  local dir="$build_dir/bench-baseline"
  if [ ! -x "$dir/build/bin/cofferly-serving" ]; then
    [ -d "$dir/src" ] || git -C "$repo_dir" worktree add --detach "$dir/src" "$baseline_commit" >&2 || return 1
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DCOFFERLY_TESTS=OFF -DCOFFERLY_BENCH=OFF >&2 &&
      cmake --build "$dir/build" -j "${JOBS:-3}" --target cofferly_serving >&2 || return 1
  fi
  echo "$dir/build/bin/cofferly-serving"
}

# run_service_set PROGRAM LABEL_PREFIX: rates and round trips of one build.
run_service_set() {
  local serving=$1 prefix=$2 loadgen="$bin_dir/cofferly-bench-http"
  if ! wait_for_free_port; then
    skip_section service "port $service_port is in use by another program; stop it first"
    return
  fi
  local dir="$work_dir/service"
  mkdir -p "$dir/cwd"
  start_service "$serving" "$dir" || return

  "$loadgen" rate --label "${prefix}GET /health" --method GET --path /health \
    --clients 1,8 --seconds 3 --max-requests 500000
  "$loadgen" rate --label "${prefix}POST /generate-keyfile, 200000 iterations" --method POST --path /generate-keyfile \
    --json "{\"password\": \"$service_password\", \"iterations\": 200000}" \
    --clients 1,8 --seconds 5 --max-requests 2000
  # The old service holds a thread per connection: it would stall for long.
  [ -z "$prefix" ] && "$loadgen" slow-clients --idle 1000 --trickling 1000 --half-sent 200 --probes 20

  local master_key mib sizes="1 256"
  # 4 GiB (COFFERLY_BENCH_LARGE=1) for this build only: the old service
  # would hold over 9 GiB, beside the load generator's own copies.
  [ -z "$prefix" ] && [ "${COFFERLY_BENCH_LARGE:-0}" = 1 ] && sizes+=" 4096"
  master_key=$(openssl rand -hex 32)
  for mib in $sizes; do
    service_round_trip "$loadgen" "$dir" "$mib" "$master_key" "$prefix"
  done
  stop_service
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$service_port") 2>/dev/null
}

# Someone else's service may hold the port for a short test; give it 30 s.
wait_for_free_port() {
  local tries=0
  while port_in_use; do
    [ "$tries" -eq 0 ] && echo "  port $service_port is in use; waiting up to 30 s for it to be free"
    [ "$tries" -ge 60 ] && return 1
    sleep 0.5
    tries=$((tries + 1))
  done
}

# True when the listening socket on the port is one of this process's own
# file descriptors, so the figures are never another program's.
listening_process_is() {
  local port_hex inode
  port_hex=$(printf ':%04X' "$service_port")
  inode=$(awk -v port="$port_hex" '$2 ~ port "$" && $4 == "0A" { print $10; exit }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  [ -n "$inode" ] && ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]"
}

# Runs the service from a fresh working directory, without a default master
# key, with its temporary files in the scratch directory.
# A service that ends at once is tried again for up to 60 s: the port can
# stay blocked for a while by connections of an earlier run still closing.
start_service() {
  local serving=$1 dir=$2 attempt
  for attempt in $(seq 30); do
    (cd "$dir/cwd" && exec env -u COFFERLLY_MASTER_KEY TMPDIR="$dir" "$serving" >"$dir/serving.log" 2>&1) &
    service_pid=$!
    sleep 0.5
    kill -0 "$service_pid" 2>/dev/null && break
    wait "$service_pid" 2>/dev/null
    service_pid=""
    [ "$attempt" -eq 1 ] && echo "  cofferly-serving ended at once ($(head -n 1 "$dir/serving.log")); trying again for 60 s"
    sleep 1.5
  done
  if [ -z "$service_pid" ]; then
    skip_section service "cofferly-serving does not start: $(head -n 1 "$dir/serving.log")"
    return 1
  fi
  if ! "$bin_dir/cofferly-bench-http" wait-ready --seconds 20; then
    echo "cofferly-serving did not answer GET /health; its log:"
    tail -n 20 "$dir/serving.log" | sed 's/^/    /'
    skip_section service "cofferly-serving did not become ready"
    stop_service
    return 1
  fi
  if ! listening_process_is "$service_pid"; then
    skip_section service "another program took port $service_port before cofferly-serving did"
    stop_service
    return 1
  fi
}

# SIGTERM, then up to 10 s to finish; SIGKILL only when it has not.
stop_service() {
  [ -n "$service_pid" ] || return 0
  kill -TERM "$service_pid" 2>/dev/null
  local tries=0
  while kill -0 "$service_pid" 2>/dev/null && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 "$service_pid" 2>/dev/null; then
    echo "cofferly-serving ignored SIGTERM for 10 s; killing it"
    kill -KILL "$service_pid" 2>/dev/null
  fi
  wait "$service_pid" 2>/dev/null
  service_pid=""
}

# The service's VmHWM is started afresh before each upload, so each figure
# is that upload's own peak; first its resident set is given up to a second
# to settle, as the previous request's buffers may still be on their way out.
reset_service_peak() {
  local previous="" current tries=0
  while [ "$tries" -lt 10 ]; do
    current=$(awk '/^VmRSS:/ { print $2 }' "/proc/$service_pid/status" 2>/dev/null)
    [ -n "$current" ] && [ "$current" = "$previous" ] && break
    previous=$current
    sleep 0.1
    tries=$((tries + 1))
  done
  echo 5 >"/proc/$service_pid/clear_refs" 2>/dev/null
}

# service_peak_text BYTES: the service's peak since the last reset, against BYTES.
service_peak_text() {
  local kib
  kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$service_pid/status" 2>/dev/null)
  if [ -z "$kib" ]; then
    echo "peak n/a (the service is no longer running)"
  else
    peak_text "$kib" "$1"
  fi
}

service_round_trip() {
  local loadgen=$1 dir=$2 mib=$3 master_key=$4 prefix=$5
  local size_text bytes input="$dir/upload.bin" package="$dir/upload.enc"
  # Small uploads: the median of five, after five untimed ones; the first
  # requests after start-up also pay for the memory the allocator of each
  # thread takes the first time.
  local repeat=$((mib < 16 ? 5 : 1)) warm_up=$((mib < 16 ? 5 : 0))
  size_text=$(size_label "$mib")
  bytes=$((mib * 1024 * 1024))
  make_random_file "$input" "$mib" || return

  reset_service_peak
  if "$loadgen" upload --label "${prefix}POST /encrypt-file, $size_text" --path /encrypt-file \
    --file "$input" --field "master_key_content=$master_key" --output "$package" --repeat "$repeat" --warm-up "$warm_up"; then
    report service "  ${prefix}service peak memory, encrypt $size_text" "$(service_peak_text "$bytes")"
    reset_service_peak
    if "$loadgen" upload --label "${prefix}POST /decrypt-file, $size_text (checked)" --path /decrypt-file \
      --file "$package" --field "master_key_content=$master_key" --expect "$input" --counted-bytes "$bytes" \
      --repeat "$repeat" --warm-up "$warm_up"; then
      report service "  ${prefix}service peak memory, decrypt $size_text" "$(service_peak_text "$bytes")"
    fi
  fi
  rm -f "$input" "$package"
}
