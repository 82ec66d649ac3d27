"""The scenario JSON Schema in docs/ against the scenarios and the loader.

Every scenario in the repository fits the schema; scenarios the loader
refuses for their shape are refused by the schema too; and every mapping of
the format has the keys the loader knows, no more and no fewer (the loader
names them when it meets an unknown key).

Usage: scenario_schema_test.py TARNWICK_SIM SCHEMA SCENARIO ...
"""

import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema
import yaml


def as_json(value):
    """A YAML document as JSON sees it: mapping keys become text."""
    if isinstance(value, dict):
        return {str(k): as_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_json(v) for v in value]
    return value


def resolve(schema, node):
    while "$ref" in node and len(node) == 1:
        node = lookup(schema, node["$ref"])
    return node


def lookup(schema, ref):
    node = schema
    for part in ref.lstrip("#/").split("/"):
        node = node[part]
    return node


def keys_of(schema, node):
    """The property names a mapping schema allows, through its $refs."""
    keys = set(node.get("properties", {}))
    if "$ref" in node:
        keys |= keys_of(schema, lookup(schema, node["$ref"]))
    return keys


def at(schema, path):
    """The schema of the mapping at a path such as faults.refusals[]."""
    node = schema
    for part in path.split("."):
        if not part:
            continue
        item = part.endswith("[]")
        node = resolve(schema, node["properties"][part.rstrip("[]")])
        if item:
            if "items" not in node:  # a list that may also be written as nothing
                node = next(o for o in node["oneOf"] if o.get("type") == "array")
            node = node["items"]
    return node


# Where an unknown key lands, as a scenario text, for each mapping of the
# format.
PLACES = {
    "": "bogus: 1\n",
    "board": "board: {bogus: 1}\n",
    "module": "module: {bogus: 1}\n",
    "faults": "faults: {bogus: 1}\n",
    "expect": "expect: {bogus: 1}\n",
    "packets[]": 'packets: [{at: 1s, text: "1234567", bogus: 1}]\n',
    "edges[]": "edges: [{at: 1s, bogus: 1}]\n",
    "faults.refusals[]": "faults: {refusals: [{bogus: 1}]}\n",
    "faults.answer_bytes[]": "faults: {answer_bytes: [{bogus: 1}]}\n",
    "faults.extra_answer_bytes[]": "faults: {extra_answer_bytes: [{bogus: 1}]}\n",
    "faults.stray_bytes[]": "faults: {stray_bytes: [{bogus: 1}]}\n",
    "faults.missing_answer_bytes[]": "faults: {missing_answer_bytes: [{bogus: 1}]}\n",
    "faults.extra_packet_bytes[]": "faults: {extra_packet_bytes: [{bogus: 1}]}\n",
    "faults.missing_packet_bytes[]": "faults: {missing_packet_bytes: [{bogus: 1}]}\n",
    "faults.unsolicited[]": "faults: {unsolicited: [{at: 1s, bytes: [1], bogus: 1}]}\n",
    "faults.line_faults[]": "faults: {line_faults: [{at: 1s, bogus: 1}]}\n",
}

# Scenarios the loader refuses for their shape; the schema must refuse them.
REFUSED = [
    "duration: 12\nbogus: 1\n",
    "packets: [{text: '#HELLO#'}]\n",
    "packets: [{at: 1s, bytes: [1, 2, 3, 4, 5, 6]}]\n",
    "packets: [{at: 1s, text: '#HELLO#', every: 1s}]\n",
    "faults: {refusals: [{count: 2, rate: 0.5}]}\n",
    "faults: {missing_answer_bytes: [{drop: 4}]}\n",
    "faults: {unsolicited: [{at: 1s}]}\n",
    "faults: {line_faults: [{kind: noise}]}\n",
    "module: {baud: 9600, bit_cycles: 2500}\n",
    "module: {baud_error: 1.5}\n",
    "expect: {no_halt: true, halt: hang}\n",
    "expect: {halt: crash}\n",
    "expect: {led_pulses: some}\n",
    "duration: twelve seconds\n",
]


def loader_keys(sim, text, tmp):
    path = os.path.join(tmp, "unknown_key.yaml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    run = subprocess.run([sim, "--quiet", path], capture_output=True, text=True, timeout=60)
    m = re.search(r"unknown key 'bogus' in .* \(expected one of: ([^)]*)\)", run.stderr)
    if not m:
        raise AssertionError(f"no list of keys for {text!r}: {run.stderr.strip()}")
    return {k.strip() for k in m.group(1).split(",")}


def main():
    sim, schema_path, scenarios = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = []

    for path in scenarios:
        with open(path, encoding="utf-8") as f:
            doc = as_json(yaml.safe_load(f))
        for error in validator.iter_errors(doc):
            where = "/".join(str(p) for p in error.absolute_path)
            failures.append(f"{path}: {where}: {error.message[:200]}")

    for text in REFUSED:
        if validator.is_valid(as_json(yaml.safe_load(text))):
            failures.append(f"the schema accepts what the loader refuses: {text!r}")

    with tempfile.TemporaryDirectory() as tmp:
        for place, text in PLACES.items():
            want = loader_keys(sim, text, tmp)
            try:
                got = keys_of(schema, at(schema, place))
            except KeyError:
                failures.append(f"{place}: the loader knows it, the schema has no such mapping")
                continue
            if want != got:
                failures.append(f"{place or 'top level'}: the loader knows {sorted(want - got)} that the schema "
                                f"lacks, the schema has {sorted(got - want)} that the loader does not know")
        faults = loader_keys(sim, PLACES["faults"], tmp)
        listed = {p.split(".")[1].rstrip("[]") for p in PLACES if p.startswith("faults.")}
        if faults != listed:
            failures.append(f"fault kinds the test does not try: {sorted(faults - listed)}")

    for line in failures:
        print(line)
    print(f"{len(scenarios)} scenarios, {len(REFUSED)} refused ones, {len(PLACES)} mappings checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
