# Core library: package files, base64, key derivation (Google Benchmark).

run_core_benchmarks() {
  heading "core library"
  if ! build_bench_target cofferly-bench-core; then
    skip_section core "not built yet: cofferly-bench-core does not build (log above)"
    return
  fi
  if ! "$bin_dir/cofferly-bench-core"; then
    summary_row core "cofferly-bench-core" "ended with a failure, see its output above"
  fi
}
