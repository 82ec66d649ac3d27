#!/usr/bin/env bash
# Builds the optimised host tools (build/release) guided by a profile of their
# own runs: an instrumented build (build/release-profile) runs the scenarios
# below and writes build/profile, and the optimised build is compiled with it.
# The profile is taken again only when the instrumented program changed.
# Usage: build-release.sh [TARGET ...]   (default: tarnwick-sim)
# The builds' progress goes to standard output, errors to standard error.
# Needs build/arm/Tarnwick.elf (the image runs are part of the profile).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# CMAKE_BUILD_PARALLEL_LEVEL spares a shared machine; the default is every core.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
image="$root/build/arm/Tarnwick.elf"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(tarnwick-sim)

cmake --preset release-profile -DTW_IMAGE="$image" >/dev/null
cmake --build build/release-profile -j "$jobs" --target tarnwick-sim

sim=build/release-profile/tools/tarnwick-sim
stamp=build/profile/.taken
if [ ! -f "$stamp" ] || [ "$sim" -nt "$stamp" ]; then
  rm -rf build/profile
  mkdir -p build/profile
  scenarios=tests/scenarios
  # What the tools spend their time on: the built-in scenario and the hour of
  # greetings, a sweep, the event log, busier scenarios, short runs and the
  # image with and without fast-forward. Verdicts do not matter here.
  train() { "$sim" "$@" >/dev/null 2>&1 || true; }
  train --quiet
  train "$scenarios/long_run.yaml" --quiet
  train "$scenarios/long_run.yaml" --quiet --events /dev/null --duration 600s
  train sweep --seeds 1-100 --jobs 1
  train "$scenarios/example.yaml" "$scenarios/soak.yaml" --quiet
  for _ in 1 2 3 4 5; do train --duration 1ms --quiet; done
  train --image "$image" --quiet
  train "$scenarios/long_run.yaml" --image "$image" --quiet --duration 600s
  train --image "$image" --quiet --no-skip --duration 2s
  train sweep --seeds 1-5 --jobs 1 --image "$image"
  touch "$stamp"
fi

# Guided by the record only here, where it was just brought up to date: g++
# stops on the counts of a function changed since (a warning without an
# option of its own, so an error under -Werror).
cmake --preset release -DTW_IMAGE="$image" -DTW_PGO=USE -DTW_PGO_DIR="$root/build/profile" >/dev/null
cmake --build build/release -j "$jobs" --target "${targets[@]}"
