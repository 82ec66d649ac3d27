#!/usr/bin/env bash
# The event log fits its JSON Schema: runs that between them make every kind
# of event the scenarios can make, each line checked.
# Usage: events_schema_test.sh TARNWICK_SIM PYTHON SCHEMA SCENARIO_DIR
set -euo pipefail
sim="$1"
python="$2"
schema="$3"
scenarios="$4"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf 'duration: 300ms\nmodule: {baud: 9300}\nexpect: {violations: {min: 1}}\n' > "$dir/off_rate.yaml"
status=0
for s in "$scenarios/example.yaml" "$scenarios/pll_never_locks.yaml" "$scenarios/stray_ack.yaml" "$dir/off_rate.yaml"; do
  timeout 300 "$sim" --quiet --events "$dir/$(basename "$s" .yaml).jsonl" "$s" > /dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "tarnwick-sim failed on $s ($status)"
    exit 1
  fi
done
timeout 300 "$python" "$(dirname "$0")/validate_events.py" "$schema" "$dir"/*.jsonl
