#!/usr/bin/env bash
# Figures of this tree beside those of revision REV (default HEAD~1): flash,
# SRAM span of statics, stack bound, start-up of a short run, the cost per
# seed of a sweep, the speeds of the host build and of the image and the
# event log's cost, both measured in the same run, alternately, as ratios.
#   scripts/bench-compare.sh [REV] [tarnwick-bench options, e.g. --runs 50 --speed-runs 9 --json f.json]
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-HEAD~1}
[ $# -gt 0 ] && shift
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}"

cmake --preset arm >/dev/null && cmake --build --preset arm -j "$jobs" >/dev/null
bash scripts/build-release.sh tarnwick-sim tarnwick-bench >/dev/null

base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
git archive "$rev" | tar -x -C "$base"
# The baseline as its own scripts build it: profile-guided where it has the step.
(cd "$base" && cmake --preset arm >/dev/null && cmake --build --preset arm -j "$jobs" >/dev/null &&
  if [ -f scripts/build-release.sh ]; then bash scripts/build-release.sh tarnwick-sim >/dev/null; else
    cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" --target tarnwick-sim >/dev/null
  fi)

echo "baseline: $(git rev-parse --short "$rev")"
build/release/tools/tarnwick-bench --figures --image build/arm/Tarnwick.elf --sim build/release/tools/tarnwick-sim \
  --baseline-image "$base/build/arm/Tarnwick.elf" --baseline-sim "$base/build/release/tools/tarnwick-sim" "$@"
