# Command line: cofferly generate-keyfile, encrypt and decrypt of large files,
# beside other file-encryption programs found on the machine.

readonly cli_password="bench-password-not-a-secret"
readonly cli_large_peak_limit_kib=$((128 * 1024))
readonly cli_layout_peak_limit_kib=$((64 * 1024))

run_cli_benchmarks() {
  heading "command line"
  local cofferly="$bin_dir/cofferly"
  if [ ! -x "$cofferly" ]; then
    skip_section cli "cofferly not built yet (no $cofferly)"
    return
  fi
  local dir="$work_dir/cli"
  mkdir -p "$dir"
  # The commands run inside the scratch directory: whatever they write
  # beside their outputs stays there.
  (cd "$dir" && cli_measurements "$cofferly")
}

cli_measurements() {
  local cofferly=$1 master_key
  cli_generate_keyfile "$cofferly" || return
  master_key=$(openssl rand -hex 32)
  cli_round_trip "$cofferly" 1024 "$master_key" ""
  if [ "${COFFERLY_BENCH_LARGE:-0}" = 1 ]; then
    cli_round_trip "$cofferly" 4096 "$master_key" "$cli_large_peak_limit_kib"
  else
    echo "  4 GiB round trip skipped: set COFFERLY_BENCH_LARGE=1 (needs about 14 GiB of disk)"
    summary_row cli "encrypt/decrypt 4 GiB" "not run (COFFERLY_BENCH_LARGE=1 runs it)"
  fi
}

# Best of three: the run least disturbed by the rest of the machine.
cli_generate_keyfile() {
  local cofferly=$1 best="" peak="" run
  for run in 1 2 3; do
    measure generate.log "$cofferly" generate-keyfile --password "$cli_password" --output keyfile.json
    if [ "$measured_status" -ne 0 ]; then
      report cli "generate-keyfile" "failed (status $measured_status): $(head -c 200 generate.log)"
      return 1
    fi
    if [ -z "$best" ] || awk -v a="$measured_seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$measured_seconds
      peak=$measured_peak_kib
    fi
  done
  report cli "generate-keyfile, 200000 iterations" \
    "$(awk -v s="$best" -v k="$peak" 'BEGIN {
      printf "%.0f ms wall (best of 3), ", s * 1000
      if (k == "") printf "peak n/a"; else printf "peak %.1f MiB", k / 1024 }')"
}

# cli_round_trip COFFERLY MIB MASTER_KEY PEAK_LIMIT_KIB: encrypt and decrypt
# one random file, check the result, then time the baselines on it.
cli_round_trip() {
  local cofferly=$1 mib=$2 master_key=$3 limit_kib=$4
  local size_text bytes
  size_text=$(size_label "$mib")
  bytes=$((mib * 1024 * 1024))
  local needed=$((mib * 4))
  if [ "$(free_mib .)" -lt "$needed" ]; then
    report cli "encrypt/decrypt $size_text" "skipped: needs ${needed} MiB of free disk under $work_dir"
    return
  fi
  echo "  writing a $size_text random file"
  make_random_file input.bin "$mib" || { report cli "encrypt/decrypt $size_text" "cannot write the input file"; return; }

  measure encrypt.log "$cofferly" encrypt --input input.bin --output input.enc --master-key "$master_key"
  cli_report "cofferly encrypt --master-key, $size_text" "$bytes" "$limit_kib" encrypt.log
  if [ "$measured_status" -eq 0 ]; then
    measure decrypt.log "$cofferly" decrypt --input input.enc --output input.dec \
      --keyfile keyfile.json --password "$cli_password" --master-key-content "$master_key"
    if [ "$measured_status" -eq 0 ] && ! cmp -s input.bin input.dec; then
      echo "decrypted file differs from the input" >>decrypt.log
      measured_status=1
    fi
    cli_report "cofferly decrypt --master-key-content, $size_text" "$bytes" "$limit_kib" decrypt.log
    [ "$mib" -eq 1024 ] && cli_other_layouts "$cofferly" "$size_text" "$bytes" "$master_key"
  fi
  rm -f input.enc input.dec
  cli_baselines "$size_text" "$bytes"
  rm -f input.bin
}

# The same package in two other layouts the reader accepts: members
# reordered (the ciphertext first, so it waits for its nonce), and the base64
# wrapped every 76 characters by "\n" escapes. Each decrypts in at most
# 64 MiB.
cli_other_layouts() {
  local cofferly=$1 size_text=$2 bytes=$3 master_key=$4
  local head nonce tag start size
  head=$(head -c 200 input.enc)
  nonce=$(sed -E 's/.*"nonce": "([^"]*)".*/\1/' <<<"$head")
  tag=$(sed -E 's/.*"tag": "([^"]*)".*/\1/' <<<"$head")
  start=$(($(grep -bo '"ciphertext": "' <<<"$head" | cut -d: -f1) + 15))
  size=$(stat -c %s input.enc)
  ciphertext() { tail -c +$((start + 1)) input.enc | head -c $((size - start - 2)); }
  { printf '{"ciphertext": "'; ciphertext; printf '", "tag": "%s", "nonce": "%s"}' "$tag" "$nonce"; } >layout.enc
  cli_layout_row "$cofferly" "members reordered, ciphertext first" "$size_text" "$bytes" "$master_key"
  { printf '{"nonce": "%s", "tag": "%s", "ciphertext": "' "$nonce" "$tag"
    ciphertext | fold -w 76 | perl -pe 's/\n/\\n/'
    printf '"}'; } >layout.enc
  cli_layout_row "$cofferly" 'base64 wrapped by \n escapes every 76' "$size_text" "$bytes" "$master_key"
  rm -f layout.enc
}

cli_layout_row() {
  local cofferly=$1 layout=$2 size_text=$3 bytes=$4 master_key=$5
  measure decrypt.log "$cofferly" decrypt --input layout.enc --output layout.dec \
    --keyfile keyfile.json --password "$cli_password" --master-key-content "$master_key"
  if [ "$measured_status" -eq 0 ] && ! cmp -s input.bin layout.dec; then
    echo "decrypted file differs from the input" >>decrypt.log
    measured_status=1
  fi
  rm -f layout.dec
  cli_report "cofferly decrypt, $layout, $size_text" "$bytes" "$cli_layout_peak_limit_kib" decrypt.log
}

# cli_report WHAT BYTES PEAK_LIMIT_KIB LOG: one row from the last measure.
cli_report() {
  local what=$1 bytes=$2 limit_kib=$3 log=$4
  if [ "$measured_status" -ne 0 ]; then
    report cli "$what" "failed (status $measured_status): $(tail -c 200 "$log" | tr '\n' ' ')"
    return
  fi
  local result
  result="$(megabytes_per_second "$bytes" "$measured_seconds") MB/s ($measured_seconds s), $(peak_text "$measured_peak_kib" "$bytes")"
  if [ -n "$limit_kib" ] && [ -n "$measured_peak_kib" ]; then
    local verdict=MISS
    [ "$measured_peak_kib" -le "$limit_kib" ] && verdict=ok
    report cli "$what" "$result" "peak <= $((limit_kib / 1024)) MiB" "$verdict"
  else
    report cli "$what" "$result"
  fi
}

# The same file through other programs, when the machine has them.
cli_baselines() {
  local size_text=$1 bytes=$2
  measure baseline.log openssl enc -aes-256-ctr -pbkdf2 -pass "pass:$cli_password" -in input.bin -out baseline.enc
  cli_report "baseline: openssl enc -aes-256-ctr -pbkdf2, encrypt $size_text" "$bytes" "" baseline.log
  measure baseline.log openssl enc -d -aes-256-ctr -pbkdf2 -pass "pass:$cli_password" -in baseline.enc -out baseline.dec
  cli_report "baseline: openssl enc -d -aes-256-ctr -pbkdf2, decrypt $size_text" "$bytes" "" baseline.log
  rm -f baseline.enc baseline.dec

  if command -v gpg >/dev/null; then
    cli_gpg_baseline "$size_text" "$bytes"
  else
    note_missing_baseline "gpg --symmetric" gpg
  fi
  if command -v age >/dev/null && command -v age-keygen >/dev/null; then
    cli_age_baseline "$size_text" "$bytes"
  else
    note_missing_baseline age age
  fi
}

# One row per missing program, however many file sizes run.
cli_missing_noted=" "
note_missing_baseline() {
  case $cli_missing_noted in *" $2 "*) return ;; esac
  cli_missing_noted+="$2 "
  report cli "baseline: $1" "not installed (apt-get install $2)"
}

# gpg gets a home of its own, and the agent it starts there is stopped again.
cli_gpg_baseline() {
  local size_text=$1 bytes=$2 home="$work_dir/gnupg"
  mkdir -p "$home" && chmod 700 "$home"
  local gpg=(gpg --homedir "$home" --batch --yes --quiet --pinentry-mode loopback
    --passphrase "$cli_password" --no-symkey-cache)
  measure baseline.log "${gpg[@]}" --symmetric --cipher-algo AES256 --compress-algo none \
    --output baseline.gpg input.bin
  cli_report "baseline: gpg --symmetric AES256, encrypt $size_text" "$bytes" "" baseline.log
  measure baseline.log "${gpg[@]}" --decrypt --output baseline.dec baseline.gpg
  cli_report "baseline: gpg --decrypt, $size_text" "$bytes" "" baseline.log
  gpgconf --homedir "$home" --kill gpg-agent >/dev/null 2>&1
  rm -f baseline.gpg baseline.dec
}

# age reads passphrases only from a terminal, so it runs with a key pair.
cli_age_baseline() {
  local size_text=$1 bytes=$2
  age-keygen -o age-key.txt >/dev/null 2>&1
  local recipient
  recipient=$(age-keygen -y age-key.txt)
  measure baseline.log age --encrypt --recipient "$recipient" --output baseline.age input.bin
  cli_report "baseline: age --encrypt (X25519 key), $size_text" "$bytes" "" baseline.log
  measure baseline.log age --decrypt --identity age-key.txt --output baseline.dec baseline.age
  cli_report "baseline: age --decrypt, $size_text" "$bytes" "" baseline.log
  rm -f baseline.age baseline.dec age-key.txt
}
