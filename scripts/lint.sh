#!/usr/bin/env bash
# Style and static checks: clang-format on every C++ file, clang-tidy on the
# firmware, the board and the tools (host build's compile database).
# Usage: lint.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?build directory with compile_commands.json}"
cd "$root"

mapfile -t sources < <(git ls-files -co --exclude-standard -- 'firmware/*.cpp' 'firmware/*.h' 'board/*.cpp' \
  'board/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h')
clang-format --dry-run -Werror "${sources[@]}"

# clang does not know a few g++-only flags of the host build, nor those of
# the profile-guided optimised build.
db="$build/lint"
mkdir -p "$db"
sed -e 's/ -fno-gnu-unique//g' -e 's/ -Wno-restrict//g' -e 's/ -fprofile-[^ ]*//g' -e 's/ -f[a-z-]*lto[^ ]*//g' \
  -e 's/ -Wno-coverage-mismatch//g' -e 's/ -Wno-missing-profile//g' "$build/compile_commands.json" \
  > "$db/compile_commands.json"
# The target backend is checked by the arm build's own warnings, not here.
mapfile -t tidy < <(git ls-files -co --exclude-standard -- ':(glob)firmware/app/*.cpp' \
  ':(glob)firmware/blocks/*.cpp' ':(glob)firmware/platform/*.cpp' ':(glob)firmware/platform/host/*.cpp' \
  ':(glob)board/src/**/*.cpp' ':(glob)tools/**/*.cpp')
printf '%s\n' "${tidy[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$db" --quiet 2>/dev/null
echo "lint: clean"
