#!/usr/bin/env python3
"""Checks every line of an event log against the event log's JSON Schema.

Usage: validate_events.py SCHEMA LOG [LOG ...]; exit status 1 names the first
line that does not fit.
"""
import json
import sys

import jsonschema


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    seen = set()
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                event = json.loads(line)
                errors = sorted(validator.iter_errors(event), key=lambda e: e.path)
                if errors:
                    print(f"{path}:{number}: {errors[0].message}\n  {line.strip()}")
                    return 1
                seen.add(event["type"])
    print("valid:", ", ".join(sorted(seen)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
