#!/usr/bin/env bash
# The main job: builds what is missing and runs tarnwick-sim on the virtual
# board. Arguments go to tarnwick-sim (default: the built-in scenario).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh" >&2
# CMAKE_BUILD_PARALLEL_LEVEL spares a shared machine; the default is every core.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake -S "$root" --preset arm >/dev/null
cmake --build "$root/build/arm" -j "$jobs" >&2
bash "$root/scripts/build-release.sh" tarnwick-sim >&2
exec "$root/build/release/tools/tarnwick-sim" "$@"
