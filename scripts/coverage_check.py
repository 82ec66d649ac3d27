#!/usr/bin/env python3
"""What the coverage script checks and prints from the tracefiles it made.

  coverage_check.py --image IMAGE.info --host HOST.info --tests TESTS.info
                    --registers IMAGE.registers.json --unreached LIST --out DIR

Prints the three figures apart (lines, functions, branches), the register
coverage, and writes DIR/index.html, the report's front page. Fails (exit 1)
when a line or a branch direction of the image that the scenarios do not
reach is not in LIST, when LIST names one they do reach, or when the image and
the host build disagree on which of the firmware's functions the scenarios
run.
"""
import argparse
import html
import json
import re
import sys

# The firmware's own code, which both builds share; the platform's two
# backends differ by design.
SHARED = re.compile(r"^firmware/(app|blocks)/[^/]+\.cpp$|^firmware/platform/cyservices\.cpp$")


def read_info(path):
    files = {}
    cur = None
    for raw in open(path, encoding="utf-8"):
        line = raw.rstrip("\n")
        key, _, value = line.partition(":")
        if key == "SF":
            cur = files.setdefault(value, {"lines": {}, "functions": {}, "branches": {}})
        elif key == "DA":
            n, count = value.split(",")[:2]
            cur["lines"][int(n)] = cur["lines"].get(int(n), 0) + int(count)
        elif key == "FNDA":
            count, name = value.split(",", 1)
            cur["functions"][name] = cur["functions"].get(name, 0) + int(count)
        elif key == "FN":
            _, name = value.split(",", 1)
            cur["functions"].setdefault(name, 0)
        elif key == "BRDA":
            n, block, way, taken = value.split(",")
            k = (int(n), int(block), int(way))
            cur["branches"][k] = cur["branches"].get(k, 0) + (0 if taken == "-" else int(taken))
    return files


def figures(files):
    lf = sum(len(f["lines"]) for f in files.values())
    lh = sum(1 for f in files.values() for c in f["lines"].values() if c)
    ff = sum(len(f["functions"]) for f in files.values())
    fh = sum(1 for f in files.values() for c in f["functions"].values() if c)
    bf = sum(len(f["branches"]) for f in files.values())
    bh = sum(1 for f in files.values() for c in f["branches"].values() if c)
    return {"lines": (lh, lf), "functions": (fh, ff), "branches": (bh, bf)}


def pct(pair):
    hit, found = pair
    return f"{100.0 * hit / found:5.1f} % ({hit} of {found})" if found else "  -"


def read_unreached(path):
    """LIST: one entry a line, 'FILE:LINE line  REASON' or
    'FILE:LINE branch BLOCK taken|not-taken  REASON'; # starts a comment."""
    entries = {}
    for n, raw in enumerate(open(path, encoding="utf-8"), 1):
        text = raw.split("#", 1)[0].strip() if raw.lstrip().startswith("#") else raw.strip()
        if not text:
            continue
        m = re.match(r"^(\S+):(\d+)\s+(line|branch\s+(\d+)\s+(taken|not-taken))\s+(\S.*)$", text)
        if not m:
            sys.exit(f"{path}:{n}: cannot read '{raw.rstrip()}': FILE:LINE line REASON, "
                     "or FILE:LINE branch BLOCK taken|not-taken REASON")
        if m.group(3) == "line":
            key = (m.group(1), int(m.group(2)), "line")
        else:
            key = (m.group(1), int(m.group(2)), int(m.group(4)), m.group(5))
        entries[key] = (m.group(6), n)
    return entries


def image_misses(files):
    misses = set()
    for name, f in files.items():
        for line, count in f["lines"].items():
            if count == 0:
                misses.add((name, line, "line"))
        for (line, block, way), count in f["branches"].items():
            if count == 0 and f["lines"].get(line, 0) != 0:
                misses.add((name, line, block, "taken" if way == 0 else "not-taken"))
    return misses


def run_functions(files):
    return {(name, fn) for name, f in files.items() if SHARED.match(name)
            for fn, count in f["functions"].items() if count}


def main():
    ap = argparse.ArgumentParser()
    for opt in ("image", "host", "tests", "registers", "unreached", "out"):
        ap.add_argument("--" + opt, required=opt != "tests")
    args = ap.parse_args()
    image = read_info(args.image)
    host = read_info(args.host)
    tests = read_info(args.tests) if args.tests else None
    ok = True

    rows = [("scenarios on the image", figures(image)), ("scenarios on the host build", figures(host))]
    if tests is not None:
        rows.append(("all tests on the host build", figures(tests)))
    print(f"{'coverage':30} {'lines':24} {'functions':24} {'branches':24}")
    for what, f in rows:
        print(f"{what:30} {pct(f['lines']):24} {pct(f['functions']):24} {pct(f['branches']):24}")

    regs = json.load(open(args.registers, encoding="utf-8"))
    all_regs = [(m["model"], r) for m in regs["models"] for r in m["registers"]]
    touched = [(m, r) for m, r in all_regs if r["reads"] or r["writes"]]
    one_way = []
    for model, r in touched:
        width = (1 << (8 * r["bytes"])) - 1
        for kind, ones, zeros in (("read", r["read_ones"], r["read_zeros"]),
                                  ("written", r["wrote_ones"], r["wrote_zeros"])):
            count = r["reads"] if kind == "read" else r["writes"]
            if not count:
                continue
            both = int(ones, 16) & int(zeros, 16) & width
            if both != width:
                one_way.append((model, r["name"], kind, hex(width & ~both)))
    print(f"registers touched by the scenarios on the image: {len(touched)} of {len(all_regs)}; "
          f"{len(one_way)} read or written with some bits never both ways")

    listed = read_unreached(args.unreached)
    misses = image_misses(image)
    for key in sorted(misses - set(listed), key=str):
        ok = False
        print(f"not reached by any scenario and not listed in {args.unreached}: "
              f"{key[0]}:{key[1]} {'line' if key[2] == 'line' else f'branch {key[2]} {key[3]}'}")
    for key in sorted(set(listed) - misses, key=str):
        ok = False
        print(f"{args.unreached}:{listed[key][1]}: reached by the scenarios now (or no longer in the image): "
              f"remove the entry")

    ran_image = run_functions(image)
    ran_host = run_functions(host)
    in_both = {k for k in ran_image | ran_host
               if any(k[1] in f["functions"] for n, f in image.items() if n == k[0])
               and any(k[1] in f["functions"] for n, f in host.items() if n == k[0])}
    for k in sorted((ran_image ^ ran_host) & in_both):
        ok = False
        side = "image" if k in ran_image else "host build"
        print(f"only the {side} runs {k[1]} ({k[0]}) under the scenarios")
    print(f"functions the scenarios run: {len(ran_image & in_both)} on both ways, "
          f"{'the same set' if ran_image & in_both == ran_host & in_both else 'sets differ'}")

    write_index(args.out, rows, all_regs, one_way, listed, tests is not None)
    return 0 if ok else 1


def write_index(out, rows, all_regs, one_way, listed, with_tests):
    e = html.escape
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>Tarnwick coverage</title>",
             "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
             "td,th{border:1px solid #bbb;padding:.2em .6em;text-align:left}"
             ".never{color:#a00}</style></head><body>",
             "<h1>Tarnwick coverage</h1><table><tr><th>what</th><th>lines</th><th>functions</th>"
             "<th>branches</th><th>report</th></tr>"]
    links = ["image/index.html", "host/index.html", "all/index.html"]
    for (what, f), link in zip(rows, links):
        parts.append(f"<tr><td>{e(what)}</td><td>{e(pct(f['lines']))}</td><td>{e(pct(f['functions']))}</td>"
                     f"<td>{e(pct(f['branches']))}</td><td><a href='{link}'>lines and branches</a></td></tr>")
    parts.append("</table>")
    parts.append(f"<h2>Not reached by the scenarios, with the reason ({len(listed)})</h2><ul>")
    for key, (reason, _) in sorted(listed.items(), key=str):
        where = f"{key[0]}:{key[1]}" + ("" if key[2] == "line" else f" branch {key[2]} {key[3]}")
        parts.append(f"<li><code>{e(where)}</code>: {e(reason)}</li>")
    parts.append("</ul><h2>Register coverage (scenarios on the image)</h2>"
                 "<table><tr><th>model</th><th>register</th><th>address</th><th>access</th>"
                 "<th>reads</th><th>writes</th><th>read as 1</th><th>read as 0</th>"
                 "<th>written 1</th><th>written 0</th></tr>")
    for model, r in all_regs:
        cls = "" if r["reads"] or r["writes"] else " class='never'"
        parts.append(f"<tr{cls}><td>{e(model)}</td><td>{e(r['name'])}</td><td>{e(r['addr'])}</td>"
                     f"<td>{e(r['access'])}</td><td>{r['reads']}</td><td>{r['writes']}</td>"
                     f"<td>{e(r['read_ones'])}</td><td>{e(r['read_zeros'])}</td>"
                     f"<td>{e(r['wrote_ones'])}</td><td>{e(r['wrote_zeros'])}</td></tr>")
    parts.append("</table><h2>Bits never seen both ways</h2><ul>")
    for model, name, kind, bits in one_way:
        parts.append(f"<li>{e(model)} {e(name)}: bits {e(bits)} {e(kind)} one way only</li>")
    parts.append("</ul></body></html>\n")
    with open(f"{out}/index.html", "w", encoding="utf-8") as fh:
        fh.write("".join(parts))


if __name__ == "__main__":
    sys.exit(main())
