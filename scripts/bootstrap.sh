#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing Tarnwick.
set -euo pipefail
pkgs=(cmake ninja-build g++ gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi
      libgtest-dev libgmock-dev libyaml-cpp-dev libcli11-dev nlohmann-json3-dev libfmt-dev libunicorn-dev
      libbenchmark-dev clang-format clang-tidy clang libclang-rt-14-dev chromium-headless-shell
      libxml2-utils libxml2-dev python3 python3-jsonschema python3-yaml libdw-dev libelf-dev zlib1g-dev liblzma-dev libbz2-dev
      gdb-multiarch python3-junitparser dpkg-dev file git lcov)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
