#!/usr/bin/env bash
# Runs one fuzz target for a while: scripts/fuzz.sh TARGET SECONDS
#   TARGET  scenario (the scenario loader), elf (the ELF reader behind --image),
#           board_run (a short board run under a fuzzed scenario, host build of
#           the firmware) or image (fuzzed flash contents on the emulated CPU)
# Builds what is missing (the fuzz preset with clang, and the arm image whose
# ELF seeds the corpus), seeds the corpus from the repository's scenarios and
# images, and fuzzes. The corpus grows in build/fuzz/corpus/TARGET from run to
# run; crash, timeout and out-of-memory inputs land in
# build/fuzz/artifacts/TARGET/. Nothing is written into the source tree.
# --test is how the test command runs it: nothing is built (the test command
# has built it), and the corpus is a fresh copy of the seeds in a scratch
# folder under the build folder, so that every test run takes as long.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
test_run=0
if [ "${1:-}" = "--test" ]; then
  test_run=1
  shift
fi
usage="usage: fuzz.sh [--test] TARGET SECONDS (TARGET: scenario, elf, board_run, image)"
target="${1:?$usage}"
seconds="${2:?$usage}"
build="${TW_FUZZ_BUILD:-$root/build/fuzz}"
image="${TW_IMAGE:-$root/build/arm/Tarnwick.elf}"

case "$target" in
  scenario | elf | board_run | image) ;;
  *) echo "fuzz.sh: unknown target '$target' (scenario, elf, board_run, image)" >&2; exit 2 ;;
esac

if [ "$test_run" = 0 ]; then
  bash "$root/scripts/bootstrap.sh" >&2
  cmake -S "$root" --preset arm >/dev/null
  cmake --build "$root/build/arm" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2
  cmake -S "$root" --preset fuzz -DTW_IMAGE="$image" >/dev/null
  cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "fuzz_$target" >&2
fi

corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target/"
if [ "$test_run" = 1 ]; then
  mkdir -p "$build/scratch"
  corpus="$(mktemp -d "$build/scratch/$target.XXXXXX")"
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus" "$artifacts"
elfs=("$build"/tests/emu/programs/*.elf)
[ -f "$image" ] && elfs+=("$image")
case "$target" in
  scenario | board_run)
    cp "$root"/tests/scenarios/*.yaml "$root"/tools/sim/default_scenario.yaml "$corpus/" ;;
  elf)
    cp "${elfs[@]}" "$corpus/" ;;
  image)
    # The flash contents, as the chip holds them.
    for elf in "${elfs[@]}"; do
      arm-none-eabi-objcopy -O binary "$elf" "$corpus/$(basename "$elf" .elf).bin"
    done ;;
esac

# Per input: a time limit well above the slowest seed's run, and a memory
# limit far above what any run needs.
timeout=20
[ "$target" = board_run ] && timeout=60
# The fuzz targets sit below the build folder's root, where the firmware
# library is: they are told where it is.
export TARNWICK_FIRMWARE="${TARNWICK_FIRMWARE:-$build/libtarnwick_fw.so}"
"$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus"
