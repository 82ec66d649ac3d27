#!/usr/bin/env bash
# All tests: installs what is missing, builds the Cortex-M3 image, builds the
# host side with sanitizers and runs every test (unit, board, image,
# scenarios, both ways of running), runs the coverage script's short form,
# then builds the fuzz targets with clang and runs each for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
# CMAKE_BUILD_PARALLEL_LEVEL spares a shared machine; the default is every core.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"

cmake --preset host -DTW_IMAGE="$PWD/build/arm/Tarnwick.elf" \
  -DTW_HOSTLINK_FLOOD_IMAGE="$PWD/build/arm/HostlinkFlood.elf" >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
# The coverage script's short form, so that it cannot rot.
bash scripts/coverage.sh --short

cmake --preset fuzz -DTW_IMAGE="$PWD/build/arm/Tarnwick.elf" >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_targets
ctest --preset fuzz
