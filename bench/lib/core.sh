# Core library: package files, base64, key derivation (Google Benchmark).

run_core_benchmarks() {
  heading "core library"
  if ! build_bench_target cofferly-bench-core; then
    skip_section core "not built yet: cofferly-bench-core does not build (log above)"
    return
  fi
  # Debian builds libbenchmark without NDEBUG, so it warns that it "was built
  # as DEBUG"; the warning is about that library, not about cofferly.
  echo "(Google Benchmark's 'Library was built as DEBUG' warning, about Debian's libbenchmark, is left out)"
  if ! "$bin_dir/cofferly-bench-core" 2> >(grep -v 'Library was built as DEBUG' >&2); then
    summary_row core "cofferly-bench-core" "ended with a failure, see its output above"
  fi
}
