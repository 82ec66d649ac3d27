#!/usr/bin/env bash
# Writes the event log of every scenario of the test suite, on the host build
# and on the image, into OUT_DIR: two trees written before and after a change
# that must not change behaviour compare with `diff -r`. With --no-skip the
# image runs every instruction; a tree written so and one written without it
# compare the same way, fast-forward against none.
# Usage: event-logs.sh [--no-skip] OUT_DIR [BUILD_DIR]   (BUILD_DIR default build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
image_mode=()
if [ "${1:-}" = --no-skip ]; then
  image_mode=(--no-skip)
  shift
fi
out="${1:?output directory}"
build="${2:-$root/build/release}"
sim="$build/tools/tarnwick-sim"
image="$root/build/arm/Tarnwick.elf"
mkdir -p "$out"
run() {
  local name="$1"
  shift
  # The exit status is part of the record: a run that fails must still fail.
  local status=0
  "$sim" --quiet "$@" > /dev/null || status=$?
  echo "$status" > "$out/$name.status"
}
for scenario in "$root"/tests/scenarios/*.yaml built-in; do
  name="$(basename "$scenario" .yaml)"
  args=()
  [ "$scenario" != built-in ] && args=("$scenario")
  run "$name" --events "$out/$name.jsonl" "${args[@]}"
  run "image.$name" --image "$image" "${image_mode[@]}" --events "$out/image.$name.jsonl" "${args[@]}"
done
# The seeds the test suite adds for the soak.
for seed in 2 3; do
  run "soak.seed$seed" --seed "$seed" --events "$out/soak.seed$seed.jsonl" "$root/tests/scenarios/soak.yaml"
  run "image.soak.seed$seed" --seed "$seed" --image "$image" "${image_mode[@]}" \
    --events "$out/image.soak.seed$seed.jsonl" "$root/tests/scenarios/soak.yaml"
done
echo "event logs in $out"
