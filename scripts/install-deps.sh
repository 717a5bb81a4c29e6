#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking cofferly need.
# Idempotent: does nothing when all of them are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libssl-dev
  nlohmann-json3-dev
  libcli11-dev
  libcpp-httplib-dev
  libboost1.81-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  time
  util-linux
  clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
