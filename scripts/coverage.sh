#!/usr/bin/env bash
# What the suite proves: every scenario of tests/scenarios on the image (from
# the instructions it executed) and on the host build (gcov), and the tests on
# the host build, merged with lcov into one report, build/coverage-report/
# index.html, with the three figures apart and the register coverage; prints
# the summary. Fails when a line or branch direction of the image that no
# scenario reaches is not listed with its reason in tests/coverage/unreached.txt,
# or when the image and the host build run different functions.
#   --short   only the coverage tests of the test suite (the test command's form)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
short=0
[ "${1:-}" = "--short" ] && short=1
bash scripts/bootstrap.sh
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs" >/dev/null
cmake --preset coverage -DTW_IMAGE="$root/build/arm/Tarnwick.elf" \
  -DTW_HOSTLINK_FLOOD_IMAGE="$root/build/arm/HostlinkFlood.elf" >/dev/null
if [ "$short" = 1 ]; then
  cmake --build --preset coverage -j "$jobs" --target tarnwick-sim sim_tests >/dev/null
else
  cmake --build --preset coverage -j "$jobs" >/dev/null
fi

out=build/coverage-report
rm -rf "$out"
mkdir -p "$out"
sim=build/coverage/tools/tarnwick-sim
scenarios=(tests/scenarios/*.yaml)
lcov_rc=(--rc lcov_branch_coverage=1)
export TARNWICK_FIRMWARE="$root/build/coverage/libtarnwick_fw.so"

"$sim" -q --image build/arm/Tarnwick.elf "${scenarios[@]}" --coverage "$out/image.info" >"$out/image.log"
"$sim" -q "${scenarios[@]}" --coverage "$out/host.info" >"$out/host.log"

# The tests write their counts into the build's own .gcda files.
find build/coverage -name '*.gcda' -delete
if [ "$short" = 1 ]; then
  build/coverage/tests/sim/sim_tests --gtest_filter='Coverage.*' >"$out/tests.log"
else
  ctest --preset coverage -j "$jobs" >"$out/tests.log"
fi
lcov -q "${lcov_rc[@]}" --capture --directory build/coverage/firmware --output-file "$out/tests.raw.info" \
  2>"$out/lcov.log"
# lcov names the sources by their full path, tarnwick-sim from the root.
sed "s#^SF:$root/#SF:#" "$out/tests.raw.info" >"$out/tests.info"
lcov -q "${lcov_rc[@]}" -a "$out/tests.info" -a "$out/host.info" -o "$out/all.info" 2>>"$out/lcov.log"

for part in image host all; do
  genhtml -q --branch-coverage --demangle-cpp --title "Tarnwick: $part" -o "$out/$part" "$out/$part.info" \
    2>>"$out/lcov.log"
done
python3 scripts/coverage_check.py --image "$out/image.info" --host "$out/host.info" --tests "$out/all.info" \
  --registers "$out/image.registers.json" --unreached tests/coverage/unreached.txt --out "$out"
echo "report: $out/index.html"
